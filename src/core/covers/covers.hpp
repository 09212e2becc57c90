#pragma once
// Cover pictures: found beside a catalogued file (a same-name image, the folder's "cover.jpg") or
// inside an EPUB, and made into a small PNG ready for display.
//
// Folders and books come from anywhere, so every path is verified through the file's source
// folder, links are refused, and every image is bounded in bytes and pixels before it is decoded.
//
// Thread rules: nothing here holds shared state; every function may run on any thread, several at
// once, without an application object. Image work uses Qt Gui's reader and writer only (no pixmap,
// no font, nothing that needs the event thread); the PNG bytes cross to the event thread.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/messages.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

inline constexpr std::uint64_t IMAGE_BYTES = 10485760;  // largest image file or archive member decoded
inline constexpr std::int64_t IMAGE_PIXELS = 16000000;  // largest width × height decoded
inline constexpr int IMAGE_SIDE = 8192;                 // largest width or height decoded
inline constexpr std::size_t DIRECTORY_LIMIT = 4096;    // most entries of one folder examined
inline constexpr std::size_t COVER_ITEMS = 8;           // most same-name images, or EPUB cover items, tried

// A box that a picture is fitted into, in pixels.
struct Box {
    int width = 0;
    int height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
inline constexpr Box THUMBNAIL_SIZE{215, 245};

// Image file names considered, in their order of preference.
inline constexpr std::array<std::string_view, 3> IMAGE_EXTENSIONS{".jpg", ".jpeg", ".png"};
// Video and audio extensions for which the movies and music libraries show artwork.
inline constexpr std::array<std::string_view, 7> POSTER_EXTENSIONS{"mp4", "mkv", "avi", "mov", "m4v", "wmv", "webm"};
inline constexpr std::array<std::string_view, 11> ALBUM_EXTENSIONS{"aac", "aif", "aiff", "alac", "flac", "m4a",
                                                                   "mp3", "ogg", "opus", "wav", "wma"};

// The catalogue fields that locate one file: its source folder as the user chose it, the folder's
// volume and path on it, the file's backslash path inside the folder and its case-folded extension.
struct CoverFile {
    std::string root_path;
    std::string volume;
    std::string root_relative;
    std::string relative;
    std::string extension;
};

// A picture as the bytes of an RGBA PNG no larger than the box (or none), and where it came from
// or why there is none.
struct Cover {
    std::optional<std::string> png;
    Message message;
};

// Whether JPEG and PNG can be decoded here; without them no cover is ever made.
bool has_image_decoder();

// The cover of one file. Never fails: every failure means no picture at the step where it happens.
Cover load_cover(const Platform& platform, const CoverFile& file, Box box = THUMBNAIL_SIZE);
Cover load_cover(const CoverFile& file, Box box = THUMBNAIL_SIZE);
// Any catalogue row with those fields (a search row, a work member).
template <typename Row>
    requires(!std::same_as<Row, CoverFile>) && requires(const Row& row) {
        row.root_path;
        row.volume;
        row.root_relative;
        row.relative;
        row.extension;
    }
Cover load_cover(const Row& row, Box box = THUMBNAIL_SIZE) {
    return load_cover(CoverFile{row.root_path, row.volume, row.root_relative, row.relative, row.extension}, box);
}

// The image's size after proportional downscaling into the box: each side rounded to the whole
// pixel that keeps the proportions best, at least 1; an image that fits keeps its size.
Box fitted_size(Box image, Box box);

// PNG bytes of the picture, upright and fitted into the box; none when the data is larger than
// IMAGE_BYTES, is not JPEG or PNG by its content, exceeds IMAGE_PIXELS or IMAGE_SIDE, or is
// truncated or damaged.
std::optional<std::string> thumbnail(std::istream& stream, Box box);
std::optional<std::string> thumbnail(std::string_view data, Box box);

// The picture of the first usable cover item declared by an EPUB's package, or none.
std::optional<std::string> epub_cover(const std::filesystem::path& path, Box box);

// The archive member that an href of the package document at `package_path` names, or none when
// the href is not a plain relative path that stays inside the archive.
std::optional<std::string> archive_reference(std::string_view package_path, std::string_view href);

// The names of a folder's candidate files (images, book files, companions) that are regular files
// reached without a link, in their stored form, and whether the listing is complete.
struct Siblings {
    std::vector<std::string> names;
    bool complete = false;
};
Siblings siblings(const Platform& platform, const std::filesystem::path& folder);

}  // namespace ombrelis
