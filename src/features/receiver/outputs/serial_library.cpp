/*
 * Forwards each serial call straight to libserialport, with no checks, retries or error
 * translation. Results and allocations come back as the library gives them, so callers test the
 * returned values and release lists, ports, configurations and messages through the matching free
 * methods.
 */
#include "features/receiver/outputs/serial_library.h"

namespace zantrel::receiver {

namespace {

class LibSerialPort final : public SerialLibrary
{
public:
    sp_return listPorts(sp_port ***list) override { return sp_list_ports(list); }
    // The text belongs to the port, so it must be copied before the port or its list is freed.
    char *portName(const sp_port *port) override { return sp_get_port_name(port); }
    void freePortList(sp_port **list) override { sp_free_port_list(list); }
    // On success the port filled in is a new allocation, which the caller releases with freePort.
    sp_return portByName(const char *name, sp_port **port) override { return sp_get_port_by_name(name, port); }
    sp_return open(sp_port *port, sp_mode mode) override { return sp_open(port, mode); }
    sp_return newConfig(sp_port_config **config) override { return sp_new_config(config); }
    sp_return setConfigBaudrate(sp_port_config *config, int baudrate) override
    {
        return sp_set_config_baudrate(config, baudrate);
    }
    sp_return setConfigBits(sp_port_config *config, int bits) override { return sp_set_config_bits(config, bits); }
    sp_return setConfigParity(sp_port_config *config, sp_parity parity) override
    {
        return sp_set_config_parity(config, parity);
    }
    sp_return setConfigStopbits(sp_port_config *config, int stopbits) override
    {
        return sp_set_config_stopbits(config, stopbits);
    }
    sp_return setConfigFlowcontrol(sp_port_config *config, sp_flowcontrol flowcontrol) override
    {
        return sp_set_config_flowcontrol(config, flowcontrol);
    }
    sp_return setConfig(sp_port *port, const sp_port_config *config) override { return sp_set_config(port, config); }
    // Returns the number of bytes written, which is below count when the timeout runs out, or a
    // negative error.
    sp_return blockingWrite(sp_port *port, const void *buffer, size_t count, unsigned int timeoutMs) override
    {
        return sp_blocking_write(port, buffer, count, timeoutMs);
    }
    sp_return drain(sp_port *port) override { return sp_drain(port); }
    sp_return flush(sp_port *port, sp_buffer buffers) override { return sp_flush(port, buffers); }
    sp_return close(sp_port *port) override { return sp_close(port); }
    void freePort(sp_port *port) override { sp_free_port(port); }
    void freeConfig(sp_port_config *config) override { sp_free_config(config); }
    int lastErrorCode() override { return sp_last_error_code(); }
    char *lastErrorMessage() override { return sp_last_error_message(); }
    void freeErrorMessage(char *message) override { sp_free_error_message(message); }
};

} // namespace

std::shared_ptr<SerialLibrary> systemSerialLibrary()
{
    // A function-local static is built once, even when several threads make the first call
    // together.
    static const auto library = std::make_shared<LibSerialPort>();
    return library;
}

} // namespace zantrel::receiver
