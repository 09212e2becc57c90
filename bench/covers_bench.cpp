// Cover thumbnail benchmark: a 1600 × 2400 cover and a 12-megapixel photograph, both JPEG, made
// into thumbnails of the default box, against `djpeg -scale 1/4` decoding the same files (when
// installed: bench/references.sh installs it).
//   covers_bench [RUNS]      default 30
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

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

template <typename F>
double median_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    fs::path folder = fs::temp_directory_path() / "ombrelis-covers-bench";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        int width, height;
    };
    std::ofstream(folder / "tiny.jpg", std::ios::binary) << photograph(8, 8);
    std::printf("%-22s %10s %12s %12s %8s\n", "image", "bytes", "thumbnail", "djpeg 1/4", "ratio");
    for (const Case& c : {Case{"cover 1600x2400", 1600, 2400}, Case{"photo 4000x3000", 4000, 3000}}) {
        std::string jpeg = photograph(c.width, c.height);
        fs::path file = folder / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
        std::ofstream(file, std::ios::binary) << jpeg;
        // Each run reads the file as the cover finder does, then makes the picture.
        double ours = median_ms(runs, [&] {
            std::ifstream in(file, std::ios::binary);
            if (!thumbnail(in, THUMBNAIL_SIZE)) std::abort();
        });
        double reference = -1;
        if (have("djpeg")) {
            std::string command = "djpeg -scale 1/4 -outfile /dev/null '" + file.string() + "'";
            reference = median_ms(runs, [&] {
                if (std::system(command.c_str()) != 0) std::abort();
            });
            // The reference includes starting a process: the same command on an 8 × 8 picture
            // measures that alone, and it is taken out.
            std::string tiny = "djpeg -scale 1/4 -outfile /dev/null '" + (folder / "tiny.jpg").string() + "'";
            double start_only = median_ms(runs, [&] { (void)std::system(tiny.c_str()); });
            reference -= start_only;
        }
        std::printf("%-22s %10zu %10.2fms %10.2fms %8.2f\n", c.name, jpeg.size(), ours, reference,
                    reference > 0 ? ours / reference : 0.0);
    }
    fs::remove_all(folder);
    return 0;
}
