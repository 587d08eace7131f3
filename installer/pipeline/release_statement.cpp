#include "installer/pipeline/release_statement.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace hoist {

namespace {

constexpr size_t kFieldCount = 7;  // the header, five fields, the signature
constexpr const char *kFields[] = {"name", "edition", "version", "size", "sha256"};

std::vector<std::string_view> linesOf(std::string_view body) {
    std::vector<std::string_view> lines;
    while (!body.empty() && lines.size() <= kFieldCount) {
        size_t end = body.find('\n');
        lines.push_back(body.substr(0, end));
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    if (!body.empty())
        lines.push_back(body);  // more lines than a statement has
    return lines;
}

bool isLowerHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    return std::stoull(std::string(text));
}

// The value of "<field> <value>", or nullopt when the line is another field.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view field) {
    if (line.size() <= field.size() + 1 || line.substr(0, field.size()) != field ||
        line[field.size()] != ' ')
        return std::nullopt;
    return line.substr(field.size() + 1);
}

std::vector<std::string> partsOf(const std::string &version) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = version.find('.'); dot != std::string::npos;
         start = dot + 1, dot = version.find('.', start))
        parts.push_back(version.substr(start, dot - start));
    parts.push_back(version.substr(start));
    return parts;
}

int comparePart(const std::string &a, const std::string &b) {
    std::optional<uint64_t> x = decimal(a.empty() ? "0" : a);
    std::optional<uint64_t> y = decimal(b.empty() ? "0" : b);
    if (x && y)
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string statement_text(const ReleaseStatement &statement) {
    return std::string(kStatementHeader) + "\nname " + statement.name + "\nedition " +
           statement.edition + "\nversion " + statement.version + "\nsize " +
           std::to_string(statement.size) + "\nsha256 " + statement.sha256 + "\n";
}

std::string statement_file(const ReleaseStatement &statement, const Signature &signature) {
    return statement_text(statement) + "signature " +
           encodeBase64(std::string_view(reinterpret_cast<const char *>(signature.data()),
                                         signature.size())) +
           "\n";
}

std::optional<SignedStatement> read_statement_file(std::string_view body, std::string *why) {
    auto refuse = [why](const std::string &text) -> std::optional<SignedStatement> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    std::vector<std::string_view> lines = linesOf(body);
    if (lines.size() != kFieldCount || lines[0] != kStatementHeader)
        return refuse("the signature file is not a release statement");
    std::string values[5];
    for (size_t i = 0; i < 5; ++i) {
        std::optional<std::string_view> value = valueOf(lines[i + 1], kFields[i]);
        if (!value || value->find_first_of("\r\t") != std::string_view::npos)
            return refuse(std::string("the statement's ") + kFields[i] + " line is missing");
        values[i] = std::string(*value);
    }
    std::optional<std::string_view> signatureText = valueOf(lines[6], "signature");
    std::optional<Signature> signature =
        signatureText ? readSignatureFile(*signatureText) : std::nullopt;
    std::optional<uint64_t> size = decimal(values[3]);
    if (!signature)
        return refuse("the statement's signature is not a base64 Ed25519 signature");
    if (!size || values[4].size() != 64 || !isLowerHex(values[4]))
        return refuse("the statement's size or sha256 is malformed");
    SignedStatement read;
    read.statement = {values[0], values[1], values[2], *size, values[4]};
    read.signedText = statement_text(read.statement);
    read.signature = *signature;
    return read;
}

bool statement_signature_valid(const SignedStatement &statement, const PublicKey &key) {
    return signatureMatchesBytes(statement.signedText, key, statement.signature);
}

std::optional<std::string> statement_mismatch(const ReleaseStatement &statement,
                                              const ExpectedRelease &expected,
                                              const FileDigests &file) {
    if (statement.name != expected.name)
        return "the statement names " + statement.name + ", not " + expected.name;
    if (statement.edition != expected.edition)
        return "the statement is of the " + statement.edition + " edition, not " + expected.edition;
    if (expected.version && statement.version != *expected.version)
        return "the statement is of version " + statement.version + ", the side file names " +
               *expected.version;
    if (expected.minimumVersion &&
        compare_versions(statement.version, *expected.minimumVersion) < 0)
        return "version " + statement.version + " is older than the installer's minimum " +
               *expected.minimumVersion;
    if (statement.size != file.size || statement.sha256 != file.sha256)
        return "the archive is not the one the statement describes";
    return std::nullopt;
}

int compare_versions(const std::string &a, const std::string &b) {
    std::vector<std::string> x = partsOf(a), y = partsOf(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        int order = comparePart(i < x.size() ? x[i] : "0", i < y.size() ? y[i] : "0");
        if (order != 0)
            return order;
    }
    return 0;
}

}  // namespace hoist
