// Covers of one mosaic page: a folder of 200 EPUB books with embedded covers of the sizes real
// books carry, loaded the way the mosaic loads them (one cover at a time on the thread pool through
// CoverLoading, the reply handed to the event thread and decoded into a pixmap there). Prints the
// time until the first visible tiles and the whole page have their thumbnails, and the peak
// resident memory the page added.
//   cover_page_bench [BOOKS [VISIBLE]]      default 200 books, 24 visible tiles
// The books are written first and measured by a fresh run of this program (`--measure FOLDER`), so
// drawing the covers does not count in the memory figure.
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/covers/covers.hpp"
#include "core/windows/volumes.hpp"
#include "support/images.hpp"
#include "support/showcase.hpp"
#include "ui/cover_loading.hpp"
#include "ui/mosaic.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

// Cover sizes seen in published EPUBs, from small older books to today's recommended 1600 × 2560.
struct Size {
    int width, height;
};
constexpr Size COVER_SIZES[] = {{600, 900}, {1000, 1500}, {1400, 2100}, {1600, 2560}, {1200, 1800}};

std::string book_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Livre %03d.epub", i);
    return name;
}

// The showcase's drawn cover with a photograph's grain, so its JPEG weighs what a real cover does.
std::string grainy_cover(Size size, int hue, const std::string& title, std::mt19937& random) {
    QImage image = QImage::fromData(QByteArray::fromStdString(testing::drawn_cover(size.width, size.height, hue, title, "Auteur")))
                       .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            int grain = int(random() % 33) - 16;
            auto channel = [grain](int value) { return std::clamp(value + grain, 0, 255); };
            line[x] = qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
        }
    }
    return testing::encoded(image, "jpeg", 85);
}

void write_books(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::uintmax_t bytes = 0;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        Size size = COVER_SIZES[i % std::size(COVER_SIZES)];
        std::string title = "Livre " + std::to_string(i);
        fs::path path = folder / book_name(i);
        testing::write_covered_epub(path, title, "Auteur " + std::to_string(i % 37),
                                    grainy_cover(size, (i * 29) % 360, title, random));
        bytes += fs::file_size(path);
    }
    std::printf("%d EPUB books, %.1f MB in all, covers from 600x900 to 1600x2560\n", count, double(bytes) / 1e6);
    std::fflush(stdout);
}

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_usec)) / 1e3;
}

int measure(const fs::path& folder, int count, int visible) {
    Location root = locate(folder);
    auto text = root.path.u8string();
    std::vector<ResultRow> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ResultRow& row = rows[std::size_t(i)];
        row.root_path = std::string(text.begin(), text.end());
        row.volume = root.volume;
        row.root_relative = root.relative;
        row.relative = book_name(i);
        row.extension = "epub";
    }
    ui::CoverSource source = ui::platform_covers(system_platform());

    long before_kb = peak_kb();
    double cpu_start = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    double first_ms = 0, first_cpu = 0;
    std::map<int, QPixmap> images;  // thumbnails only, as the mosaic keeps them
    int next = 0, missing = 0;
    QEventLoop loop;
    ui::CoverLoading* loading = nullptr;
    auto start_next = [&] {
        if (next == count) {
            loop.quit();
            return;
        }
        loading->start(1, next, rows[std::size_t(next)], ui::MOSAIC_THUMBNAIL);
        ++next;
    };
    loading = new ui::CoverLoading(nullptr, source, [&](ui::CoverReply reply) {
        QPixmap picture;
        if (reply.png && picture.loadFromData(reinterpret_cast<const uchar*>(reply.png->data()), uint(reply.png->size()), "PNG"))
            images[int(reply.tag)] = picture;
        else
            ++missing;
        if (int(reply.tag) == visible - 1) {
            first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            first_cpu = cpu_ms() - cpu_start;
        }
        start_next();
    });
    start_next();
    loop.exec();
    double page_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double page_cpu = cpu_ms() - cpu_start;
    delete loading;

    std::printf("%-26s %10s %12s\n", "box 92x126", "wall", "processor");
    std::printf("first %3d visible tiles   %8.0fms %10.0fms\n", visible, first_ms, first_cpu);
    std::printf("whole page of %3d         %8.0fms %10.0fms   %.1f ms wall per cover\n", count, page_ms, page_cpu,
                page_ms / count);
    std::printf("peak resident memory: %.1f MB before the page, +%.1f MB while loading it (%zu thumbnails kept)\n",
                double(before_kb) / 1024, double(peak_kb() - before_kb) / 1024, images.size());
    // The same covers made one after the other on this thread: what the worker and the queue add.
    cpu_start = cpu_ms();
    start = std::chrono::steady_clock::now();
    for (const ResultRow& row : rows) (void)source(row, ui::MOSAIC_THUMBNAIL);
    std::printf("the same %3d in a row      %8.0fms %10.0fms   (no worker, no queue)\n", count,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                cpu_ms() - cpu_start);
    if (missing > 0) {
        std::printf("%d covers missing\n", missing);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 5 && std::string(argv[1]) == "--measure")
        return measure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    int visible = std::clamp(argc > 2 ? std::atoi(argv[2]) : 24, 1, count);
    fs::path folder = fs::temp_directory_path() / "ombrelis-cover-page-bench";
    fs::remove_all(folder);
    write_books(folder, count);
    std::string command = "'" + std::string(argv[0]) + "' --measure '" + folder.string() + "' " +
                          std::to_string(count) + " " + std::to_string(visible);
    int status = std::system(command.c_str());
    fs::remove_all(folder);
    return status == 0 ? 0 : 1;
}
