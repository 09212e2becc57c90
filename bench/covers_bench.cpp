// Cover thumbnail benchmark: a 1600 × 2400 cover and a 12-megapixel photograph, both JPEG, made
// into thumbnails of the default box, against `djpeg -scale 1/4` decoding the same files (when
// installed: bench/references.sh installs it). Then hostile pictures at the bounds (10 MiB,
// 16 million pixels), each of which must be decided in well under a second of processor time:
// a progressive JPEG whose last scan repeats, and PNGs whose data inflates far past their size.
//   covers_bench [RUNS]      default 30
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/covers/covers.hpp"
#include "support/images.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

// A picture with detail everywhere (gradients and noise), so the decoder has real work to do.
std::string photograph(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int noise = int(random() % 48);
            line[x] = qRgb((x * 255 / width + noise) & 255, (y * 255 / height + noise) & 255, ((x ^ y) + noise) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray("jpeg"));
    writer.setQuality(88);
    writer.write(image);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

double cpu_ms(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_usec)) / 1e3;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median wall-clock and processor milliseconds of f; the processor time is the caller's own or its
// children's (`who`). On a shared machine the wall-clock time mostly measures waiting.
struct Timing {
    double wall = 0, cpu = 0;
};
template <typename F>
Timing median_ms(int runs, int who, F&& f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        double cpu_start = cpu_ms(who);
        auto start = std::chrono::steady_clock::now();
        f();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(cpu_ms(who) - cpu_start);
    }
    return {median(wall), median(cpu)};
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A progressive picture of 4000 × 4000 with gentle gradients: its refinement scans are short, so
// thousands of them fit in the byte limit, and each costs the decoder a pass over every block.
std::string progressive_square() {
    QImage image(4000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = qRgb(x / 16 % 256, y / 16 % 256, 128);
    }
    return ombrelis::testing::encoded(image, "jpeg", 90, true);
}

void hostile(int runs) {
    runs = std::min(runs, 3);
    std::printf("\n%-40s %9s %11s %11s %s\n", "hostile picture", "bytes", "wall", "processor", "picture");
    auto report = [&](const char* name, const std::string& bytes) {
        bool made = false;
        Timing t = median_ms(runs, RUSAGE_SELF, [&] { made = thumbnail(bytes, THUMBNAIL_SIZE).has_value(); });
        std::printf("%-40s %9zu %9.1fms %9.1fms %s\n", name, bytes.size(), t.wall, t.cpu, made ? "yes" : "refused");
    };
    std::string jpeg = progressive_square();
    report("progressive jpeg 4000x4000", jpeg);
    std::size_t scan = jpeg.size() - jpeg.rfind("\xFF\xDA") - 2;
    int fits = int((IMAGE_BYTES - jpeg.size()) / scan);
    // libjpeg writes 10 scans: 54 more make the most accepted.
    for (int times : {54, 55, fits}) {
        std::string name = "  its last scan " + std::to_string(times) + " more times";
        report(name.c_str(), ombrelis::testing::with_repeated_last_scan(jpeg, times));
    }
    const std::uint64_t need = 4000ull * 4001;
    report("png 4000x4000 grey, exactly its data", ombrelis::testing::png_bomb(4000, 4000, need));
    report("  inflating to 1 GB", ombrelis::testing::png_bomb(4000, 4000, 1ull << 30));
    // As far as the byte bound allows: 10 000 MiB take about 10.1 MB of zlib.
    report("  inflating to 10 000 MiB", ombrelis::testing::png_bomb(4000, 4000, 10000ull << 20));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    fs::path folder = fs::temp_directory_path() / "ombrelis-covers-bench";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        int width, height;
    };
    std::ofstream(folder / "tiny.jpg", std::ios::binary) << photograph(8, 8);
    std::printf("%-18s %9s %11s %11s %6s %11s %11s %6s\n", "image", "bytes", "wall", "djpeg 1/4", "ratio",
                "processor", "djpeg 1/4", "ratio");
    for (const Case& c : {Case{"cover 1600x2400", 1600, 2400}, Case{"photo 4000x3000", 4000, 3000}}) {
        std::string jpeg = photograph(c.width, c.height);
        fs::path file = folder / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
        std::ofstream(file, std::ios::binary) << jpeg;
        // Each run reads the file as the cover finder does, then makes the picture.
        Timing ours = median_ms(runs, RUSAGE_SELF, [&] {
            std::ifstream in(file, std::ios::binary);
            if (!thumbnail(in, THUMBNAIL_SIZE)) std::abort();
        });
        Timing reference{-1, -1};
        if (have("djpeg")) {
            std::string command = "djpeg -scale 1/4 -outfile /dev/null '" + file.string() + "'";
            reference = median_ms(runs, RUSAGE_CHILDREN, [&] {
                if (std::system(command.c_str()) != 0) std::abort();
            });
            // The reference includes starting a shell and a process: the same command on an 8 × 8
            // picture measures that alone, and it is taken out.
            std::string tiny = "djpeg -scale 1/4 -outfile /dev/null '" + (folder / "tiny.jpg").string() + "'";
            Timing start_only = median_ms(runs, RUSAGE_CHILDREN, [&] { (void)std::system(tiny.c_str()); });
            reference.wall -= start_only.wall;
            reference.cpu -= start_only.cpu;
        }
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-18s %9zu %9.2fms %9.2fms %6.2f %9.2fms %9.2fms %6.2f\n", c.name, jpeg.size(), ours.wall,
                    reference.wall, ratio(ours.wall, reference.wall), ours.cpu, reference.cpu,
                    ratio(ours.cpu, reference.cpu));
    }
    hostile(runs);
    fs::remove_all(folder);
    return 0;
}
