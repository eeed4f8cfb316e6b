#pragma once

#include "core/async/one_shot.h"
#include "features/receiver/outputs/receiver_output_contract.h"

#include <deque>
#include <exception>
#include <optional>
#include <vector>

namespace zantrel::test {

// Output devices scripted by the test: a port list (or a failure), outputs that succeed, fail
// in a given order, or wait until the test releases them one by one.
class FakeOutputService final : public receiver::ReceiverOutputService
{
public:
    struct Output {
        QString kind; // "keyboard" or "serial"
        QString port;
        QString code;
        receiver::KeyAfterCode keyAfter = receiver::KeyAfterCode::none; // keyboard only
    };

    QStringList ports;
    std::exception_ptr listingFailure;
    // Set: each listing waits until it completes.
    std::optional<OneShot<bool>> listingGate;
    int listings = 0;

    std::vector<Output> outputs;
    // Results of the outputs that are not held, in call order; none means success.
    std::deque<std::exception_ptr> outputFailures;
    // True: each output waits on its own gate, completed (or failed) by the test.
    bool holdOutputs = false;
    std::vector<OneShot<bool>> heldOutputs;
    int running = 0;
    int mostRunningAtOnce = 0;
    bool disposed = false;

    QCoro::Task<QStringList> getAvailableSerialPorts() override
    {
        ++listings;
        if (listingGate) {
            const OneShot<bool> gate = *listingGate;
            co_await gate.wait();
        }
        if (listingFailure) {
            std::rethrow_exception(listingFailure);
        }
        co_return ports;
    }

    // Each Output is built in its own statement: GCC 12 miscompiles a braced initializer
    // inside a co_await.
    QCoro::Task<> writeToSerialPort(QString portName, QString code) override
    {
        Output call{QStringLiteral("serial"), portName, code};
        co_await output(std::move(call));
    }

    QCoro::Task<> emulateKeyboard(QString code, receiver::KeyAfterCode keyAfter) override
    {
        Output call{QStringLiteral("keyboard"), QString(), code, keyAfter};
        co_await output(std::move(call));
    }

    // As long as the host's own, so screens are laid out for it.
    inline static const QString x11Note =
        QStringLiteral("Сеанс X11: коды вводятся в активное окно через XTest, любые символы.");
    // Each question about keyboard access, in order: whether it asked the desktop.
    std::vector<bool> accessQuestions;
    // The answers, in order; the last one repeats. None given: ready.
    std::deque<platform::KeyboardAccess> accessAnswers;

    QCoro::Task<platform::KeyboardAccess> keyboardAccess(bool open) override
    {
        accessQuestions.push_back(open);
        platform::KeyboardAccess answer{x11Note, platform::KeyboardAccess::State::Ready, {}};
        if (!accessAnswers.empty()) {
            answer = accessAnswers.front();
            if (accessAnswers.size() > 1) {
                accessAnswers.pop_front();
            }
        }
        co_return answer;
    }

    void dispose() override { disposed = true; }

    [[nodiscard]] QStringList codesOutput() const
    {
        QStringList codes;
        for (const Output &output : outputs) {
            codes.append(output.code);
        }
        return codes;
    }

private:
    QCoro::Task<> output(Output output)
    {
        outputs.push_back(std::move(output));
        ++running;
        mostRunningAtOnce = std::max(mostRunningAtOnce, running);
        std::exception_ptr failure;
        if (holdOutputs) {
            const OneShot<bool> gate;
            heldOutputs.push_back(gate);
            try {
                co_await gate.wait();
            } catch (...) {
                failure = std::current_exception();
            }
        } else if (!outputFailures.empty()) {
            failure = outputFailures.front();
            outputFailures.pop_front();
        }
        --running;
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

} // namespace zantrel::test
