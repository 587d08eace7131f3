// What libTally.so shows the dynamic loader: exactly its Tally* functions, and no libcurl or
// Qt among the libraries it needs.

#include <gtest/gtest.h>

#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// What the tests need from one library. Names are kept in a set, so neither their order in the
// file nor a repeated entry affects a comparison.
struct DynamicTable {
    std::set<std::string> definedGlobals;
    std::vector<std::string> needed;
    uint64_t flags1 = 0;  // DT_FLAGS_1
};

// Reads .dynsym and .dynamic of a 64-bit ELF file through their section headers.
DynamicTable readDynamicTable(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    DynamicTable table;
    // A path that cannot be opened leaves the buffer empty and ends here too, before the header is
    // read. ADD_FAILURE does not stop the test, so the caller goes on with an empty table.
    if (file.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "cannot read " << path;
        return table;
    }
    auto *header = reinterpret_cast<const Elf64_Ehdr *>(file.data());
    auto *sections = reinterpret_cast<const Elf64_Shdr *>(file.data() + header->e_shoff);
    auto text = [&](const Elf64_Shdr &strings, size_t offset) {
        return std::string(file.data() + strings.sh_offset + offset);
    };
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr &s = sections[i];
        // For both section types read below, sh_link is the index of the string table that holds
        // their names.
        const Elf64_Shdr &strings = sections[s.sh_link];
        if (s.sh_type == SHT_DYNSYM) {
            auto *syms = reinterpret_cast<const Elf64_Sym *>(file.data() + s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
                int bind = ELF64_ST_BIND(syms[k].st_info);
                // An undefined symbol is one the library imports, and a local one is invisible to
                // other libraries, so neither counts as exported.
                if (syms[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK)) {
                    table.definedGlobals.insert(text(strings, syms[k].st_name));
                }
            }
        } else if (s.sh_type == SHT_DYNAMIC) {
            auto *entries = reinterpret_cast<const Elf64_Dyn *>(file.data() + s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Dyn); ++k) {
                // For DT_NEEDED the value is an offset into the string table; for DT_FLAGS_1 it is
                // the bit mask itself.
                if (entries[k].d_tag == DT_NEEDED) {
                    table.needed.push_back(text(strings, entries[k].d_un.d_val));
                } else if (entries[k].d_tag == DT_FLAGS_1) {
                    table.flags1 = entries[k].d_un.d_val;
                }
            }
        }
    }
    return table;
}

TEST(SymbolTableTest, ExportsExactlyTheTallyFunctions) {
    DynamicTable table = readDynamicTable(TALLY_LIBRARY_PATH);
    EXPECT_EQ(
        table.definedGlobals,
        (std::set<std::string>{"TallyInitialize", "TallyStarted", "TallyCoreEventEx",
                               "TallyCoreEvent", "TallyEventEx", "TallyEvent", "TallyHalt",
                               "TallyClose", "Tally4RAWEvents", "TallyFlush", "TallyDroppedEvents",
                               "TallyDisable", "TallySetLogSink", "TallySetAppInfo"}));
    // A host's dlclose leaves it mapped: nothing of it can run on in unmapped code.
    EXPECT_NE(table.flags1 & DF_1_NODELETE, 0u);
    // Without this the loop below would pass on an empty list, having checked nothing.
    ASSERT_FALSE(table.needed.empty());
    for (const auto &library : table.needed) {
        EXPECT_EQ(library.find("libcurl"), std::string::npos) << library;
        EXPECT_EQ(library.find("Qt"), std::string::npos) << library;
    }
}

TEST(SymbolTableTest, BundleCarriesItsOwnLibcurl) {
    DynamicTable curl = readDynamicTable(TALLY_BUNDLE_CURL_PATH);
    // Only defined symbols are in the set, so a library that merely imports these functions gives
    // a count of 0.
    EXPECT_EQ(curl.definedGlobals.count("curl_easy_perform"), 1u);
    EXPECT_EQ(curl.definedGlobals.count("curl_easy_reset"), 1u);
}

}  // namespace
