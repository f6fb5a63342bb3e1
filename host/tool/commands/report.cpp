/*
 * Turns job records into one JSON text and puts it on disk. write_report finishes the whole text
 * in memory first, then writes, closes and renames a temporary file. The first error number met is
 * kept, skips the rename and ends in an exception.
 */
#include "commands/report.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pack/formats/json_writer.hpp"

namespace quench::tool {

std::string report_json(std::span<const JobReport> atlases) {
    pack::formats::JsonWriter w;
    w.begin_object();
    w.key("version");
    w.value(QUENCH_VERSION);
    w.key("atlases");
    w.begin_array();
    for (const JobReport& r : atlases) {
        w.begin_object();
        w.key("atlas");
        w.value(r.atlas);
        w.key("state");
        w.value(r.state);
        for (const auto& [key, count] : {std::pair{"sprites", r.sprites},
                                         {"duplicates", r.duplicates},
                                         {"empty", r.empty},
                                         {"decoded", r.decoded},
                                         {"pages", r.pages}}) {
            w.key(key);
            w.value(int64_t{count});
        }
        w.key("occupancy");
        w.value(r.occupancy);
        w.key("bytes");
        w.value(r.bytes);
        w.key("seconds");
        w.value(r.seconds);
        w.key("phases");
        w.begin_array();
        for (const JobReport::Phase& p : r.phases) {
            w.begin_object();
            w.key("phase");
            w.value(p.phase);
            w.key("seconds");
            w.value(p.seconds);
            w.end_object();
        }
        w.end_array();
        w.key("files");
        w.begin_array();
        for (const std::string& f : r.files) w.value(f);
        w.end_array();
        w.key("errors");
        w.begin_array();
        for (const std::string& e : r.errors) w.value(e);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.finish();
}

void write_report(const std::filesystem::path& file, std::span<const JobReport> atlases) {
    const std::string text = report_json(atlases);
    // A fresh temporary name: a file that happens to be there is never replaced.
    std::string temp = file.string() + ".tmp-XXXXXX";
    // mkstemp fills in the X's in place, so from here temp holds the real name. The file lies in
    // the target's folder, which keeps the rename on one file system.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(file.string() + ": cannot write the report: " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    // write may take only part: if 4096 of 10000 bytes go, the next round offers the other 5904.
    // EINTR sets no error, so the round is repeated.
    while (done < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // close runs even after a failed write, so the descriptor is not leaked; its own error counts
    // only when none came before.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    // error holds its own copy because unlink may change errno.
    if (error != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error(file.string() + ": cannot write the report: " + std::strerror(error));
    }
}

}  // namespace quench::tool
