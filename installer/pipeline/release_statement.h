#pragma once
// The signed statement beside a product archive ("<archive address>.sig"). A bare signature of
// the archive's bytes would let any older signed archive be served in a newer one's place, so
// the publisher signs what the archive is: its file name, its edition, its version, its size
// and its SHA-256. The file is text, one field a line, in this order:
//
//     hoist release statement 1
//     name HoistDemo.zip
//     edition official
//     version 2.0.1
//     size 1234567
//     sha256 <64 lower-case hex digits>
//     signature <base64 of the Ed25519 signature of every line above, line ends included>
//
// No user interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installer/pipeline/archive_signature.h"
#include "installer/pipeline/file_digest.h"

namespace hoist {

inline constexpr const char *kStatementHeader = "hoist release statement 1";

struct ReleaseStatement {
    std::string name;     // the archive's file name, the text after the address's last "/"
    std::string edition;  // "official" or "release"
    std::string version;  // the version the side file names
    uint64_t size = 0;    // bytes
    std::string sha256;   // lower-case hex
};

struct SignedStatement {
    ReleaseStatement statement;
    std::string signedText;  // the lines the signature covers
    Signature signature{};
};

// The lines a publisher signs, and the whole file with the signature appended.
std::string statement_text(const ReleaseStatement &statement);
std::string statement_file(const ReleaseStatement &statement, const Signature &signature);

// Reads a statement file; nullopt with *why when it is not one (a bare signature of an older
// publisher included).
std::optional<SignedStatement> read_statement_file(std::string_view body, std::string *why);

bool statement_signature_valid(const SignedStatement &statement, const PublicKey &key);

// What an installation expects of the archive it has downloaded.
struct ExpectedRelease {
    std::string name;
    std::string edition;
    std::optional<std::string> version;         // of the side file; none: any
    std::optional<std::string> minimumVersion;  // init.txt minimumVersion; none: any
};

// Why the statement does not describe this archive, or nullopt when it does.
std::optional<std::string> statement_mismatch(const ReleaseStatement &statement,
                                              const ExpectedRelease &expected,
                                              const FileDigests &file);

// Dotted versions compared number by number ("2.10" > "2.9"; a missing number counts as 0);
// a part that is not a number compares as text. Negative, zero or positive.
int compare_versions(const std::string &a, const std::string &b);

}  // namespace hoist
