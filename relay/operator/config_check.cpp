/*
 * Looks for what would keep the relay from starting with a configuration, collecting as much as it
 * can in one pass. checkRelayConfig reads the file once, parses it strictly for its settings and
 * then loosely for the file names, so a wrong setting does not hide a bad certificate. The helpers
 * append their findings to one shared list, and a certificate or key that could not be loaded is
 * passed on as a null pointer that later steps skip. The strict parser stops at its first error,
 * so one run reports at most one wrong setting.
 */
#include "operator/config_check.h"

#include "operator/relay_config.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace zantrel::relayserver {

namespace {

namespace fs = std::filesystem;

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An empty certificateChain or privateKey means none is named, and its check is skipped. database
// starts from RelayConfig's own default, as that is the file the relay would use when the setting
// is absent.
struct NamedFiles
{
    std::optional<fs::path> certificateChain;
    std::optional<fs::path> privateKey;
    fs::path database = RelayConfig{}.databaseFile;
};

// The files a configuration names even when a setting is wrong, so their problems are
// reported alongside it.
NamedFiles namedFiles(const std::string &text)
{
    NamedFiles files;
    // The false turns exceptions off: broken JSON gives a discarded value, which is not an object,
    // so only the defaults are returned. The strict parse has reported the error by then.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) {
        return files;
    }
    auto path = [&root](const char *key) -> std::optional<fs::path> {
        const auto field = root.find(key);
        if (field == root.end() || !field->is_string() || field->get_ref<const std::string &>().empty()) {
            return std::nullopt;
        }
        return fs::path(field->get<std::string>());
    };
    files.certificateChain = path("certificate_chain_file");
    files.privateKey = path("private_key_file");
    files.database = path("database_file").value_or(files.database);
    return files;
}

// Returns a stream that closes itself, or null after adding a problem. unique_ptr does not call
// its deleter on null, so a failed fopen never reaches fclose.
std::unique_ptr<std::FILE, decltype(&std::fclose)> openForReading(const fs::path &file, const std::string &what,
                                                                   std::vector<std::string> &problems)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) {
        problems.push_back("cannot read the " + what + " " + file.string() + ": " + std::strerror(errno));
    }
    return stream;
}

std::string asText(const ASN1_TIME *time)
{
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return "an unreadable date";
    }
    // A date such as 2031-04-05 06:07 UTC takes 20 characters and the ending zero, which fits the
    // 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// Reads only the first certificate of the file, which in a chain file is the server's own; the
// ones after it are not looked at. One that is out of date is reported but still returned, so that
// checkTlsFiles can compare it with the key as well.
X509Pointer readCertificate(const fs::path &file, std::vector<std::string> &problems)
{
    X509Pointer certificate(nullptr, &X509_free);
    const auto stream = openForReading(file, "certificate chain file", problems);
    if (!stream) {
        return certificate;
    }
    certificate.reset(PEM_read_X509(stream.get(), nullptr, nullptr, nullptr));
    // A failed read leaves entries in the thread's OpenSSL error queue, where a later call could
    // take them for its own.
    ERR_clear_error();
    if (!certificate) {
        problems.push_back("the certificate chain file " + file.string() + " holds no PEM certificate");
    } else if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0) {
        problems.push_back("the certificate in " + file.string() + " expired on "
                           + asText(X509_get0_notAfter(certificate.get())));
    } else if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) > 0) {
        problems.push_back("the certificate in " + file.string() + " is not valid before "
                           + asText(X509_get0_notBefore(certificate.get())));
    }
    return certificate;
}

KeyPointer readPrivateKey(const fs::path &file, std::vector<std::string> &problems)
{
    KeyPointer key(nullptr, &EVP_PKEY_free);
    const auto stream = openForReading(file, "private key file", problems);
    if (!stream) {
        return key;
    }
    // No passphrase prompt: the relay starts unattended, so the key must not be encrypted.
    auto noPassphrase = [](char *, int, int, void *) { return 0; };
    key.reset(PEM_read_PrivateKey(stream.get(), nullptr, noPassphrase, nullptr));
    ERR_clear_error();
    if (!key) {
        problems.push_back("the private key file " + file.string() + " holds no unencrypted PEM private key");
    }
    return key;
}

void checkTlsFiles(const NamedFiles &files, std::vector<std::string> &problems)
{
    X509Pointer certificate(nullptr, &X509_free);
    KeyPointer key(nullptr, &EVP_PKEY_free);
    if (files.certificateChain) {
        certificate = readCertificate(*files.certificateChain, problems);
    }
    if (files.privateKey) {
        key = readPrivateKey(*files.privateKey, problems);
    }
    // Compared only when both were loaded, as otherwise the absent one is either reported already
    // or not named. Both being non-null also means that both optionals are set, which the message
    // below relies on.
    if (certificate && key && X509_check_private_key(certificate.get(), key.get()) != 1) {
        problems.push_back("the private key " + files.privateKey->string() + " does not match the certificate in "
                           + files.certificateChain->string());
    }
    ERR_clear_error();
}

// Creating a file is the only honest test: permissions, read-only mounts and root all differ.
bool canCreateFileIn(const fs::path &folder)
{
    // mkstemp replaces the six X with a name not yet in use and writes it back into probe, so the
    // unlink below removes just the file made here.
    std::string probe = (folder / ".zantrel-relay-check-XXXXXX").string();
    const int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0) {
        // checkDatabase reports errno after this, so nothing that might change it belongs on this
        // path.
        return false;
    }
    ::close(descriptor);
    ::unlink(probe.c_str());
    return true;
}

// Stops at the first test that fails. The folder itself must be writable even when the database
// exists, because SQLite puts its journal files beside it; a database that does not exist yet is
// no problem.
void checkDatabase(const fs::path &database, std::vector<std::string> &problems)
{
    // A bare name such as relay.sqlite3 has no parent path, so the working directory is tested;
    // /srv/a/relay.sqlite3 gives /srv/a.
    const fs::path folder = database.has_parent_path() ? database.parent_path() : fs::path(".");
    std::error_code error;
    // With an error_code argument a failed lookup counts as false instead of throwing.
    if (!fs::is_directory(folder, error)) {
        problems.push_back("the database folder " + folder.string() + " does not exist");
    } else if (!canCreateFileIn(folder)) {
        problems.push_back("the database folder " + folder.string() + " is not writable: " + std::strerror(errno));
    } else if (fs::exists(database, error) && ::access(database.c_str(), R_OK | W_OK) != 0) {
        problems.push_back("the database " + database.string() + " is not writable: " + std::strerror(errno));
    }
}

} // namespace

void checkReadable(const fs::path &file, const std::string &what, std::vector<std::string> &problems)
{
    // The returned stream is dropped and thereby closed at once; only the problem it may have
    // added matters.
    openForReading(file, what, problems);
}

std::vector<std::string> checkRelayConfig(const fs::path &file, const std::optional<fs::path> &keyOverride)
{
    std::vector<std::string> problems;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        problems.push_back("cannot read the configuration file " + file.string() + ": " + std::strerror(errno));
        return problems;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    // Stays true when the parse fails, so the database folder is skipped only when the registry is
    // known to be PostgreSQL.
    bool sqliteRegistry = true;
    try {
        const auto cluster = parseRelayConfig(text.str()).cluster;
        sqliteRegistry = !cluster || !cluster->postgresRegistry;
    } catch (const ConfigError &e) {
        problems.emplace_back(e.what());
    }
    NamedFiles files = namedFiles(text.str());
    // Replaced before the check, so the key named in the file is not even opened; run() also uses
    // the override in its place.
    if (keyOverride) {
        files.privateKey = keyOverride;
    }
    checkTlsFiles(files, problems);
    if (sqliteRegistry) {
        checkDatabase(files.database, problems);
    }
    return problems;
}

} // namespace zantrel::relayserver
