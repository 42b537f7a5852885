/*
 * Builds bundle packages in memory with libarchive. component() and application() give the entry
 * lists of two small bundles, and build() turns such a list, or one made by hand, into a
 * gzip-compressed tar. gzip() sends plain bytes through the same compressor without the tar layer.
 * Both follow the order libarchive needs: filter, format, open, then header and data, and a close
 * before the result is returned.
 */
#include "sim/standins/PluginPackage.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmora::sim {

std::string PluginPackage::infoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>app.velmora.plugin</string>\n"
           "<key>CFBundleName</key><string>Velmora</string>\n"
           "<key>CFBundleShortVersionString</key><string>" +
           version + "</string>\n</dict></plist>\n";
}

std::string PluginPackage::applicationInfoPlist(const std::string& version) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>CFBundleIdentifier</key><string>com.velmora.didadirad</string>\n"
        "<key>CFBundleName</key><string>Velmora</string>\n";
    // With an empty version the key is left out altogether instead of being written with an empty
    // value, so a reader meets a list that states no version.
    if (!version.empty()) out += "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n";
    return out + "</dict></plist>\n";
}

std::vector<PluginPackage::Entry> PluginPackage::application(const std::string& version) {
    // Entries are archived in list order, so each folder comes before what it contains. The
    // program itself is a line of text carrying the version, which makes the packages of two
    // versions differ in that file as well as in the list.
    return {{"Velmora.app/", {}, Entry::Kind::directory},
            {"Velmora.app/Contents/", {}, Entry::Kind::directory},
            {"Velmora.app/Contents/Info.plist", applicationInfoPlist(version), Entry::Kind::file},
            {"Velmora.app/Contents/MacOS/", {}, Entry::Kind::directory},
            {"Velmora.app/Contents/MacOS/Velmora", "Velmora " + version + "\n", Entry::Kind::file}};
}

std::vector<PluginPackage::Entry> PluginPackage::component(const std::string& version) {
    // Same layout as application(), with the plug-in's own list and a program text that names it
    // an Audio Unit.
    return {{"Velmora.component/", {}, Entry::Kind::directory},
            {"Velmora.component/Contents/", {}, Entry::Kind::directory},
            {"Velmora.component/Contents/Info.plist", infoPlist(version), Entry::Kind::file},
            {"Velmora.component/Contents/MacOS/", {}, Entry::Kind::directory},
            {"Velmora.component/Contents/MacOS/Velmora", "Velmora Audio Unit " + version + "\n",
             Entry::Kind::file}};
}

namespace {

using Writer = std::unique_ptr<archive, int (*)(archive*)>;

// A gzip writer appending to `out`; the format is set by the caller before it is opened.
Writer gzipWriter() {
    // The deleter frees the writer on each way out of the caller. Callers declare the output
    // string before the writer, so the string is destroyed after it and the sink pointer stays
    // valid for the writer's whole life.
    Writer writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    // No time in the gzip header: the same input always builds the same bytes.
    archive_write_set_filter_option(writer.get(), "gzip", "timestamp", nullptr);
    return writer;
}

void openInto(archive* writer, std::string& out) {
    // The string's address travels through libarchive as the client data and comes back as `sink`;
    // the string must therefore stay in place until the writer is closed.
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
            // Reporting the full size tells libarchive that the whole block was taken; a smaller
            // count would make it offer the rest again.
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
}

}  // namespace

std::string PluginPackage::gzip(const std::string& bytes) {
    std::string out;
    auto writer = gzipWriter();
    // The raw format writes the entry's data with no archive header around it, and accepts a
    // single regular file. The entry below exists only to satisfy that interface, so it needs no
    // path.
    archive_write_set_format_raw(writer.get());
    // A last block of 1 byte means no padding: the output ends where the gzip stream ends.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    openInto(writer.get(), out);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), bytes.data(), bytes.size());
    // Closing flushes the compressor and writes the gzip trailer, so it must happen before `out`
    // is returned; freeing the writer at scope end would be too late.
    archive_write_close(writer.get());
    return out;
}

std::string PluginPackage::build(const std::vector<Entry>& entries) {
    std::string out;
    auto writer = gzipWriter();
    // Restricted pax writes plain ustar headers and adds extended ones only for entries that need
    // them, such as very long paths.
    archive_write_set_format_pax_restricted(writer.get());
    openInto(writer.get(), out);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        // The path goes in unchanged, with no check or normalising. No modification time or owner
        // is set on the entry either, which keeps the bytes repeatable.
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        switch (e.kind) {
            case Entry::Kind::directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), 0755);
                break;
            case Entry::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                // For a link, contents is the target and is stored in the header, so no data is
                // written for it below.
                archive_entry_set_symlink(entry.get(), e.contents.c_str());
                archive_entry_set_perm(entry.get(), 0777);
                break;
            case Entry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), 0644);
                // Tar stores the size ahead of the data, so it has to be set before the header is
                // written; libarchive accepts no more data than was declared.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.contents.size()));
                break;
        }
        archive_write_header(writer.get(), entry.get());
        if (e.kind == Entry::Kind::file)
            archive_write_data(writer.get(), e.contents.data(), e.contents.size());
    }
    // Writes the end-of-archive marker and flushes the gzip stream into `out`, which is incomplete
    // until then.
    archive_write_close(writer.get());
    return out;
}

}  // namespace velmora::sim
