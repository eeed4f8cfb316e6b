#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zantrel::test {

// A busy loop on every core, as a loaded warehouse PC has, for as long as this object lives
// and at most `limit`, so a test that dies cannot leave it spinning.
class CpuLoad
{
public:
    explicit CpuLoad(std::chrono::seconds limit = std::chrono::minutes(15))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            m_threads.emplace_back([this, end] {
                unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    if (++spins % 4096 == 0 && std::chrono::steady_clock::now() > end) {
                        return;
                    }
                }
            });
        }
    }
    CpuLoad(const CpuLoad &) = delete;
    CpuLoad &operator=(const CpuLoad &) = delete;
    ~CpuLoad()
    {
        m_stop = true;
        for (std::thread &thread : m_threads) {
            thread.join();
        }
    }

private:
    std::atomic_bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace zantrel::test
