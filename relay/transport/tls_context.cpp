/*
 * Loads a certificate chain and its private key into a server-side TLS context, and reports a file
 * that cannot be opened, loaded or matched to the other as a TlsSetupError naming its path.
 */
#include "transport/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>

namespace zantrel::relayserver {

namespace asio = boost::asio;

namespace {

void checkReadable(const std::filesystem::path &file, const std::string &what)
{
    // Tried before OpenSSL gets the path, so a missing file is told apart from one whose contents
    // are unusable.
    if (!std::ifstream(file).good()) {
        throw TlsSetupError("cannot read the " + what + " " + file.string());
    }
}

} // namespace

asio::ssl::context makeTlsContext(const std::filesystem::path &certificateChain, const std::filesystem::path &privateKey)
{
    checkReadable(certificateChain, "certificate chain file");
    checkReadable(privateKey, "private key file");
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                        | asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    // The options above rule out SSL 2 and 3 only; this floor also refuses TLS 1.0 and 1.1.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    context.use_certificate_chain_file(certificateChain.string(), error);
    if (error) {
        throw TlsSetupError("unusable certificate chain file " + certificateChain.string() + ": " + error.message());
    }
    context.use_private_key_file(privateKey.string(), asio::ssl::context::pem, error);
    if (error) {
        throw TlsSetupError("unusable private key file " + privateKey.string() + ": " + error.message());
    }
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        // Clears the failed check's entries from this thread's OpenSSL error queue, where a later
        // call could mistake them for its own.
        ERR_clear_error();
        throw TlsSetupError("the private key " + privateKey.string() + " does not match the certificate "
                            + certificateChain.string());
    }
    return context;
}

} // namespace zantrel::relayserver
