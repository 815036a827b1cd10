// The readers of a source's signed files (root, timestamp, catalog seal) on
// any bytes: nothing crashes; what a reader accepts formats into text that
// reads back to the same file; a statement that parses keeps its signed
// bytes when one more key signs it, and that signature verifies.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/file_util.h"
#include "quorpkg/package/channel_metadata.h"
#include "quorpkg/package/channel_trust.h"
#include "quorpkg/package/md5.h"

namespace {

// An invariant that does not hold names its line before the crash report.
void check(bool holds, int line = __builtin_LINE()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

// One fixed key, so that a failing input replays: an input may hold a
// signature line by it (the fuzzer learns its id from the comparisons).
constexpr const char* kSignerPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIDGoMHEkr2ZCysWGaUa6r6QKFgUpwhhFD4EXbp7tYtPA\n"
    "-----END PRIVATE KEY-----\n";

const quor::SigningKey& signer() {
    static const quor::SigningKey key = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("quorpkg-fuzz-signer-" + std::to_string(::getpid()) + ".key");
        quor::writeFileAtomic(file, kSignerPem, 0600);
        std::optional<quor::SigningKey> loaded = quor::SigningKey::loadPrivate(file);
        std::filesystem::remove(file);
        if (!loaded) std::abort();
        return *loaded;
    }();
    return key;
}

// What each file says, field by field: a reader and a formatter that lose
// or change a field do not agree on it.
auto fields(const quor::RoleKeys& role) {
    return std::tie(role.threshold, role.keyIds);
}
auto fields(const quor::PublisherRule& rule) {
    return std::tie(rule.keyId, rule.patterns);
}
auto fields(const quor::CatalogRef& ref) {
    return std::tie(ref.lang, ref.version, ref.size, ref.sha256);
}

template <typename T>
bool sameList(const std::vector<T>& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const T& x, const T& y) { return fields(x) == fields(y); });
}

bool same(const quor::SourceRoot& a, const quor::SourceRoot& b) {
    auto keys = [](const quor::SourceRoot& root) {
        std::vector<std::string> out;
        for (const auto& [id, key] : root.keys) out.push_back(id + quor::toHex(key));
        return out;
    };
    return std::tie(a.source, a.version, a.expires) == std::tie(b.source, b.version, b.expires) &&
           keys(a) == keys(b) && fields(a.root) == fields(b.root) &&
           fields(a.timestamp) == fields(b.timestamp) && fields(a.catalog) == fields(b.catalog) &&
           sameList(a.publishers, b.publishers);
}

bool same(const quor::SourceTimestamp& a, const quor::SourceTimestamp& b) {
    return std::tie(a.source, a.version, a.issued, a.expires, a.rootVersion, a.defaultLang) ==
               std::tie(b.source, b.version, b.issued, b.expires, b.rootVersion, b.defaultLang) &&
           sameList(a.catalogs, b.catalogs);
}

bool same(const quor::CatalogSeal& a, const quor::CatalogSeal& b) {
    return std::tie(a.source, a.lang, a.version, a.expires, a.sha256) ==
           std::tie(b.source, b.lang, b.version, b.expires, b.sha256);
}

template <typename Read, typename Format>
void roundTrip(std::string_view text, Read read, Format format) {
    std::string why;
    auto first = read(text, why);
    if (!first) return;
    auto again = read(format(*first), why);
    check(again && same(*first, *again));
}

void statement(std::string_view text, quor::ChannelKind kind) {
    std::string why;
    std::optional<quor::ChannelStatement> parsed = quor::parseStatement(text, kind, why);
    if (!parsed) return;
    check(text.substr(0, parsed->signedText.size()) == parsed->signedText);
    for (const quor::StatementSignature& signature : parsed->signatures)
        check(signature.keyId.size() == 16 && signature.signature.size() == 64);

    const std::string more = quor::addSignature(text, signer(), why);
    const bool signedAlready = std::any_of(
        parsed->signatures.begin(), parsed->signatures.end(),
        [](const quor::StatementSignature& line) { return line.keyId == signer().id(); });
    check(more.empty() == signedAlready);
    if (more.empty()) return;
    if (more.size() > quor::maxStatementBytes(kind)) return;
    std::optional<quor::ChannelStatement> signedMore = quor::parseStatement(more, kind, why);
    check(signedMore && signedMore->signedText == parsed->signedText);
    const quor::KeyTable keys = {{signer().id(), signer().rawPublic()}};
    check(quor::verifiedSigners(*signedMore, {signer().id()}, keys).size() == 1);
}

void root(std::string_view text) {
    std::string why;
    std::optional<quor::SourceRoot> read = quor::readRoot(text, why);
    if (!read) return;
    for (const quor::RoleKeys* role : {&read->root, &read->timestamp, &read->catalog}) {
        check(role->threshold >= 1 && size_t(role->threshold) <= role->keyIds.size());
        for (const std::string& id : role->keyIds) check(read->keys.count(id) == 1);
    }
    // A '*' may stand for nothing: each pattern matches itself without them.
    for (const quor::PublisherRule& rule : read->publishers)
        for (std::string name : rule.patterns) {
            std::erase(name, '*');
            check(read->allows(rule.keyId, name));
        }
    quor::SourceRoot trusted;
    quor::trustPinnedRoot(text, quor::dataSha256Hex(text), trusted, why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (quor::ChannelKind kind :
         {quor::ChannelKind::kRoot, quor::ChannelKind::kTimestamp, quor::ChannelKind::kCatalog})
        statement(text, kind);
    root(text);
    roundTrip(
        text, [](std::string_view in, std::string& why) { return quor::readRoot(in, why); },
        quor::formatRoot);
    roundTrip(text, quor::readTimestamp, quor::formatTimestamp);
    roundTrip(text, quor::readCatalogSeal, quor::formatCatalogSeal);
    return 0;
}
