#pragma once
// A small library of real files to look at and to throw at the views: books (EPUBs with their
// covers inside, a PDF with an image of the same name, a folder holding one book and its
// cover.jpg, a book without any cover), films with posters beside them, music with album art,
// and damaged, oversized and hostile pictures among them. The pictures are drawn with their
// titles, which needs a QGuiApplication.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrelis::testing {

struct Showcase {
    std::filesystem::path books;
    std::filesystem::path movies;
    std::filesystem::path music;
    // Book files that make one work (an EPUB and a PDF of the same title).
    std::vector<std::string> work_names;
};

// Writes the three folders under `folder` (created when absent).
Showcase write_showcase(const std::filesystem::path& folder);

// A cover of the given size: a gradient of `hue` (0-359) with the title and the author set on it.
std::string drawn_cover(int width, int height, int hue, const std::string& title, const std::string& author,
                        const char* format = "jpeg");

// An EPUB whose package declares `cover` (when given) as its cover image, stored inside it.
void write_covered_epub(const std::filesystem::path& path, const std::string& title, const std::string& author,
                        const std::optional<std::string>& cover);

// A real PNG whose header claims width × height; only the header and one row of pixels are
// written, so it is small on disk and a decoder that trusted it would allocate the full size.
std::string claimed_size_png(std::uint32_t width, std::uint32_t height);

}  // namespace ombrelis::testing
