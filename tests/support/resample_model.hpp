// A reference resampler written from the filter's definition: a separable
// Mitchell-Netravali filter (B = C = 1/3) in double precision, weighted by
// alpha (colour filtered premultiplied, then divided back), edges clamped.
#pragma once

#include <quench/abi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/image.hpp"

namespace quench::test {

inline double mitchell(double x) {
    constexpr double B = 1.0 / 3, C = 1.0 / 3;
    x = std::abs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

// Weights of input pixels [first, first + size) for each output pixel, along
// one axis of `in` pixels scaled to `out`: output centre o + 0.5 sits at
// (o + 0.5) * in / out; the kernel widens by in / out when shrinking.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};
inline std::vector<Taps> taps(int in, int out) {
    const double scale = double(out) / in, stretch = std::min(scale, 1.0);
    const double radius = 2 / stretch;
    std::vector<Taps> all(out);
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) / scale;
        Taps& t = all[o];
        t.first = int(std::floor(centre - radius)) - 1;
        double sum = 0;
        for (int i = t.first; i <= int(std::ceil(centre + radius)) + 1; ++i) {
            const double w = mitchell((i + 0.5 - centre) * stretch);
            t.weights.push_back(w);
            sum += w;
        }
        for (double& w : t.weights) w /= sum;
    }
    return all;
}

struct Reference {
    int w = 0, h = 0;
    std::vector<double> rgba;  // straight colour and alpha, 0..255, not rounded
};

inline Reference reference_resample(const quench::tool::Image& image, int outW, int outH) {
    const std::vector<Taps> tx = taps(image.width, outW), ty = taps(image.height, outH);
    auto pixel = [&](int x, int y) {
        x = std::clamp(x, 0, image.width - 1), y = std::clamp(y, 0, image.height - 1);
        return image.pixels[std::size_t(y) * image.width + x];
    };
    Reference r{outW, outH, std::vector<double>(std::size_t(outW) * outH * 4)};
    for (int oy = 0; oy < outH; ++oy)
        for (int ox = 0; ox < outW; ++ox) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t j = 0; j < ty[oy].weights.size(); ++j)
                for (std::size_t i = 0; i < tx[ox].weights.size(); ++i) {
                    const Color32 c = pixel(tx[ox].first + int(i), ty[oy].first + int(j));
                    const double w = tx[ox].weights[i] * ty[oy].weights[j], a = c.a / 255.0;
                    sum[0] += w * c.r * a, sum[1] += w * c.g * a, sum[2] += w * c.b * a, sum[3] += w * a;
                }
            double* out = &r.rgba[(std::size_t(oy) * outW + ox) * 4];
            const double alpha = std::clamp(sum[3], 0.0, 1.0);
            for (int c = 0; c < 3; ++c) out[c] = sum[3] > 0 ? std::clamp(sum[c] / sum[3], 0.0, 255.0) : 0;
            out[3] = alpha * 255;
        }
    return r;
}

}  // namespace quench::test
