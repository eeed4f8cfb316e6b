/*
 * Stands in for the serial library without touching a device: handles are bare addresses into the
 * object's own storage, and what would be opened or allocated is only counted. Nearly every method
 * goes through step(), which logs the call and tells whether it is the one to fail; result() turns
 * that answer into a return code. Counters rise only after a call succeeds and fall in the
 * matching close or free call, so a test can run the code under test and then ask holdsNothing().
 */
#pragma once

#include "features/receiver/outputs/serial_library.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <cstring>
#include <optional>
#include <vector>

namespace zantrel::test {

// Records every library call by name and keeps count of what is open or allocated. A step
// named in failAt fails (errno-style code 5, message "Injected failure" unless changed).
class FakeSerialLibrary final : public receiver::SerialLibrary
{
public:
    // Listing
    std::vector<const char *> portNames; // nullptr: a port the library gives no name
    // Writing
    QString failAt;
    // Changes only the returned count: with 3 set and 5 bytes passed, blockingWrite() returns 3
    // while `written` holds all 5.
    std::optional<int> writtenCount; // a short write
    int errorCode = 5;
    const char *errorMessage = "Injected failure"; // nullptr: the library has none

    QStringList calls;
    QList<QByteArray> written;
    QSet<QThread *> threads;
    int openPorts = 0;
    int livePorts = 0;
    int liveConfigs = 0;
    int liveMessages = 0;
    int livePortLists = 0;

    sp_return listPorts(sp_port ***list) override
    {
        if (step(QStringLiteral("listPorts"))) {
            return SP_ERR_FAIL;
        }
        // The array handed out is this member's own storage, so a new listing invalidates the
        // pointer given by the one before.
        m_list.clear();
        for (std::size_t i = 0; i < portNames.size(); ++i) {
            m_list.push_back(fakePort(i));
        }
        // The list ends with a null pointer, as libserialport's lists do; callers find its length
        // by it.
        m_list.push_back(nullptr);
        ++livePortLists;
        *list = m_list.data();
        return SP_OK;
    }
    char *portName(const sp_port *port) override
    {
        // The handle's offset is the index into portNames, so the names must not be reordered
        // between listing and asking; at() throws when the index is out of range.
        return const_cast<char *>(portNames.at(indexOf(port)));
    }
    void freePortList(sp_port **) override
    {
        step(QStringLiteral("freePortList"));
        --livePortLists;
    }
    sp_return portByName(const char *name, sp_port **port) override
    {
        // The log keeps the argument while failAt is compared with the bare name: "portByName"
        // fails the call whatever port is asked for.
        if (step(QStringLiteral("portByName(%1)").arg(QString::fromUtf8(name)), QStringLiteral("portByName"))) {
            return SP_ERR_FAIL;
        }
        // Counted only past the failure check, since a failed lookup gives the caller nothing to
        // free.
        ++livePorts;
        *port = fakePort(0);
        return SP_OK;
    }
    sp_return open(sp_port *, sp_mode mode) override
    {
        if (step(mode == SP_MODE_WRITE ? QStringLiteral("open(write)") : QStringLiteral("open(other)"),
                 QStringLiteral("open"))) {
            return SP_ERR_FAIL;
        }
        ++openPorts;
        return SP_OK;
    }
    sp_return newConfig(sp_port_config **config) override
    {
        if (step(QStringLiteral("newConfig"))) {
            return SP_ERR_MEM;
        }
        ++liveConfigs;
        *config = reinterpret_cast<sp_port_config *>(&m_config);
        return SP_OK;
    }
    sp_return setConfigBaudrate(sp_port_config *, int baudrate) override
    {
        return result(QStringLiteral("baudrate(%1)").arg(baudrate), QStringLiteral("baudrate"));
    }
    sp_return setConfigBits(sp_port_config *, int bits) override
    {
        return result(QStringLiteral("bits(%1)").arg(bits), QStringLiteral("bits"));
    }
    sp_return setConfigParity(sp_port_config *, sp_parity parity) override
    {
        return result(parity == SP_PARITY_NONE ? QStringLiteral("parity(none)") : QStringLiteral("parity(other)"),
                      QStringLiteral("parity"));
    }
    sp_return setConfigStopbits(sp_port_config *, int stopbits) override
    {
        return result(QStringLiteral("stopbits(%1)").arg(stopbits), QStringLiteral("stopbits"));
    }
    sp_return setConfigFlowcontrol(sp_port_config *, sp_flowcontrol flow) override
    {
        return result(flow == SP_FLOWCONTROL_NONE ? QStringLiteral("flowcontrol(none)")
                                                  : QStringLiteral("flowcontrol(other)"),
                      QStringLiteral("flowcontrol"));
    }
    sp_return setConfig(sp_port *, const sp_port_config *) override
    {
        return result(QStringLiteral("setConfig"), QStringLiteral("setConfig"));
    }
    sp_return blockingWrite(sp_port *, const void *buffer, size_t count, unsigned int timeoutMs) override
    {
        // Copied before the failure check, so an attempt that fails still shows up in `written`.
        written.append(QByteArray(static_cast<const char *>(buffer), qsizetype(count)));
        if (step(QStringLiteral("blockingWrite(%1)").arg(timeoutMs), QStringLiteral("blockingWrite"))) {
            return SP_ERR_FAIL;
        }
        return sp_return(writtenCount.value_or(int(count)));
    }
    sp_return drain(sp_port *) override { return result(QStringLiteral("drain"), QStringLiteral("drain")); }
    sp_return flush(sp_port *, sp_buffer buffers) override
    {
        return result(buffers == SP_BUF_OUTPUT ? QStringLiteral("flush(output)") : QStringLiteral("flush(other)"),
                      QStringLiteral("flush"));
    }
    sp_return close(sp_port *) override
    {
        // The answer of step() is dropped: closing is logged and succeeds even when failAt names
        // it.
        step(QStringLiteral("close"));
        --openPorts;
        return SP_OK;
    }
    void freePort(sp_port *) override
    {
        step(QStringLiteral("freePort"));
        --livePorts;
    }
    void freeConfig(sp_port_config *) override
    {
        step(QStringLiteral("freeConfig"));
        --liveConfigs;
    }
    int lastErrorCode() override { return errorCode; }
    char *lastErrorMessage() override
    {
        if (!errorMessage) {
            return nullptr;
        }
        // Each message is a fresh copy the caller has to give back through freeErrorMessage(); a
        // null message is not counted, as there is nothing to free.
        ++liveMessages;
        return strdup(errorMessage);
    }
    void freeErrorMessage(char *message) override
    {
        --liveMessages;
        free(message); // NOLINT: pairs with strdup
    }

    [[nodiscard]] bool holdsNothing() const
    {
        // Compares with zero exactly, so a counter driven to -1 by one free too many fails as a
        // leak does.
        return openPorts == 0 && livePorts == 0 && liveConfigs == 0 && liveMessages == 0 && livePortLists == 0;
    }

private:
    // True when this step is the one to fail.
    bool step(const QString &call, const QString &name = {})
    {
        calls.append(call);
        threads.insert(QThread::currentThread());
        // Calls logged without arguments pass no name and are compared as logged. An empty failAt
        // matches nothing, because no call is logged as empty text.
        return failAt == (name.isEmpty() ? call : name);
    }
    sp_return result(const QString &call, const QString &name) { return step(call, name) ? SP_ERR_FAIL : SP_OK; }

    // The address serves only as an identity and is never read as an sp_port. Index 3 gives
    // m_ports + 3, which indexOf() turns back into 3; the array has room for 64 ports.
    sp_port *fakePort(std::size_t index) { return reinterpret_cast<sp_port *>(m_ports + index); }
    std::size_t indexOf(const sp_port *port) const
    {
        return std::size_t(reinterpret_cast<const char *>(port) - m_ports);
    }

    char m_ports[64] = {};
    char m_config = 0;
    std::vector<sp_port *> m_list;
};

} // namespace zantrel::test
