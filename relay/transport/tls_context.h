#pragma once

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <stdexcept>

namespace zantrel::relayserver {

class TlsSetupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A TLS 1.2+ server context with the PEM certificate chain and its private key.
[[nodiscard]] boost::asio::ssl::context makeTlsContext(const std::filesystem::path &certificateChain,
                                                       const std::filesystem::path &privateKey);

} // namespace zantrel::relayserver
