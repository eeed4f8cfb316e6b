#pragma once

#include <libserialport.h>

#include <memory>

namespace zantrel::receiver {

// The libserialport calls the serial output uses, one to one, so tests can record them and
// inject failures. Each call means exactly what the library's function of that name means.
class SerialLibrary
{
public:
    virtual ~SerialLibrary() = default;

    virtual sp_return listPorts(sp_port ***list) = 0;
    virtual char *portName(const sp_port *port) = 0;
    virtual void freePortList(sp_port **list) = 0;
    virtual sp_return portByName(const char *name, sp_port **port) = 0;
    virtual sp_return open(sp_port *port, sp_mode mode) = 0;
    virtual sp_return newConfig(sp_port_config **config) = 0;
    virtual sp_return setConfigBaudrate(sp_port_config *config, int baudrate) = 0;
    virtual sp_return setConfigBits(sp_port_config *config, int bits) = 0;
    virtual sp_return setConfigParity(sp_port_config *config, sp_parity parity) = 0;
    virtual sp_return setConfigStopbits(sp_port_config *config, int stopbits) = 0;
    virtual sp_return setConfigFlowcontrol(sp_port_config *config, sp_flowcontrol flowcontrol) = 0;
    virtual sp_return setConfig(sp_port *port, const sp_port_config *config) = 0;
    virtual sp_return blockingWrite(sp_port *port, const void *buffer, size_t count, unsigned int timeoutMs) = 0;
    virtual sp_return drain(sp_port *port) = 0;
    virtual sp_return flush(sp_port *port, sp_buffer buffers) = 0;
    virtual sp_return close(sp_port *port) = 0;
    virtual void freePort(sp_port *port) = 0;
    virtual void freeConfig(sp_port_config *config) = 0;
    virtual int lastErrorCode() = 0;
    virtual char *lastErrorMessage() = 0;
    virtual void freeErrorMessage(char *message) = 0;
};

// The real library. Its error state is per thread, so a failure must be read on the thread
// that made the failing call.
[[nodiscard]] std::shared_ptr<SerialLibrary> systemSerialLibrary();

} // namespace zantrel::receiver
