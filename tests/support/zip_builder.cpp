/*
 * Builds a ZIP archive in a string with libarchive, then edits the finished bytes for entries that
 * ask for a Unix mode. The writer's callback appends each block to the string; closing the archive
 * completes the central directory, and only then can the records be found by name and changed.
 */
#include "zip_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>

namespace test_support {

namespace {

// Sets the Unix mode in the entry's central directory record, which is what
// a reader of a whole archive goes by; the writer refuses special files.
void set_unix_mode(std::string& zip, const std::string& name, unsigned mode) {
    for (auto at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        auto u16 = [&](std::size_t i) {
            return unsigned(std::uint8_t(zip[i])) | unsigned(std::uint8_t(zip[i + 1])) << 8;
        };
        // The fixed part of a central directory record is 46 bytes, with the name's length at
        // offset 28 and the name right after it. Comparing the whole length keeps "a" from
        // matching "ab".
        if (zip.compare(at + 46, u16(at + 28), name) != 0) continue;
        zip[at + 5] = 3;  // made by Unix
        // The mode takes the upper 16 bits, stored low byte first: 0120777 (0xA1FF) becomes 00 00
        // FF A1.
        const std::uint32_t attributes = std::uint32_t(mode) << 16;
        for (int i = 0; i < 4; ++i) zip[at + 38 + i] = char((attributes >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "hdrcharset=UTF-8");  // names flagged as UTF-8, as current tools write them
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            // Reporting all n bytes as taken keeps libarchive from offering a remainder again.
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return la_ssize_t(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.c_str());
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink_utf8(entry, e.symlink.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, la_int64_t(e.content.size()));
        }
        archive_write_header(a, entry);
        if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    for (const auto& e : entries) {
        if (e.mode) set_unix_mode(out, e.path, e.mode);
    }
    return out;
}

}  // namespace test_support
