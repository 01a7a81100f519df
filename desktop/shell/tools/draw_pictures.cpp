// Draws the desktop program's own pictures (tray icon, page icons, status
// and account pictures, the permission and version pictures of the
// properties window) as PNG files into each folder given:
//
//   desktop_draw_pictures <output folder> ...
//
// Standard pictures (copy, e-mail, folders, file types) are not drawn here:
// the windows take them from the desktop's icon theme.
//
// Each picture is a few flat shapes on a transparent background, sampled
// 4x4 per pixel for smooth edges.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
    double r, g, b, a;
};

// A shape answers, for a point in unit coordinates (0..1 across the
// picture), the colour there; alpha 0 means "not covered".
using Shape = std::function<Rgba(double x, double y)>;

const Rgba NONE{0, 0, 0, 0};

Rgba over(const Rgba& top, const Rgba& bottom) {
    const double a = top.a + bottom.a * (1 - top.a);
    if (a <= 0)
        return NONE;
    auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

Rgba colour(uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1};
}

Shape disc(double cx, double cy, double r, Rgba c) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r ? c : NONE; };
}

Shape ring(double cx, double cy, double r0, double r1, Rgba c) {
    return [=](double x, double y) {
        const double d = std::hypot(x - cx, y - cy);
        return d >= r0 && d <= r1 ? c : NONE;
    };
}

Shape box(double x0, double y0, double x1, double y1, Rgba c) {
    return [=](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1 ? c : NONE; };
}

// A thick line segment from (x0, y0) to (x1, y1).
Shape stroke(double x0, double y0, double x1, double y1, double width, Rgba c) {
    return [=](double x, double y) {
        const double dx = x1 - x0, dy = y1 - y0;
        double t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2 ? c : NONE;
    };
}

// Upward triangle with its apex at (cx, top) and its base from x0 to x1 at
// the height bottom.
Shape roof(double cx, double top, double x0, double x1, double bottom, Rgba c) {
    return [=](double x, double y) {
        if (y < top || y > bottom)
            return NONE;
        const double f = (y - top) / (bottom - top);
        return x >= cx - f * (cx - x0) && x <= cx + f * (x1 - cx) ? c : NONE;
    };
}

// Teeth around a centre: n short bars on a circle.
Shape teeth(double cx, double cy, double r0, double r1, int n, double width, Rgba c) {
    std::vector<Shape> bars;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        bars.push_back(stroke(cx + r0 * std::cos(a), cy + r0 * std::sin(a), cx + r1 * std::cos(a),
                              cy + r1 * std::sin(a), width, c));
    }
    return [bars](double x, double y) {
        for (const auto& b : bars) {
            Rgba got = b(x, y);
            if (got.a > 0)
                return got;
        }
        return NONE;
    };
}

// A filled polygon (even-odd rule), corners in unit coordinates.
Shape polygon(std::vector<std::pair<double, double>> corners, Rgba c) {
    return [=](double x, double y) {
        bool inside = false;
        for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const auto& a = corners[i];
            const auto& b = corners[j];
            if ((a.second > y) != (b.second > y) &&
                x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
                inside = !inside;
        }
        return inside ? c : NONE;
    };
}

// An ellipse centred on (cx, cy) with the half-axes rx and ry.
Shape oval(double cx, double cy, double rx, double ry, Rgba c) {
    return [=](double x, double y) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1 ? c : NONE;
    };
}

struct Picture {
    std::string name;
    int size;
    std::vector<Shape> layers; // bottom first
};

void put32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

bool writePng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0); // no filter
        raw.append(reinterpret_cast<const char*>(&rgba[size_t(y) * size * 4]), size_t(size) * 4);
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  raw.size(), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, size);
    put32(header, size);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> render(const Picture& p) {
    const int n = 4; // samples per axis
    std::vector<uint8_t> out(size_t(p.size) * p.size * 4);
    for (int py = 0; py < p.size; ++py) {
        for (int px = 0; px < p.size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const double x = (px + (sx + 0.5) / n) / p.size;
                    const double y = (py + (sy + 0.5) / n) / p.size;
                    Rgba c = NONE;
                    for (const auto& layer : p.layers)
                        c = over(layer(x, y), c);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t* o = &out[(size_t(py) * p.size + px) * 4];
            const double samples = n * n;
            o[0] = a > 0 ? uint8_t(std::lround(255 * r / a)) : 0;
            o[1] = a > 0 ? uint8_t(std::lround(255 * g / a)) : 0;
            o[2] = a > 0 ? uint8_t(std::lround(255 * b / a)) : 0;
            o[3] = uint8_t(std::lround(255 * a / samples));
        }
    }
    return out;
}

} // namespace

// The pictures of one permission of the properties window: a round badge
// in colour when the permission is granted, in grey when it is not, with
// the permission's sign in white.
void addPermission(std::vector<Picture>& pictures, const std::string& name, const std::vector<Shape>& sign) {
    const std::string on = name + "permitted.png", off = name + "_disabled.png";
    const Rgba teal = colour(0x1f8a70), grey = colour(0xa7acb3);
    for (const auto& [file, badge] : {std::make_pair(on, teal), std::make_pair(off, grey)}) {
        Picture p{file, 16, {disc(0.5, 0.5, 0.48, badge)}};
        p.layers.insert(p.layers.end(), sign.begin(), sign.end());
        pictures.push_back(p);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> ...\n", argv[0]);
        return 2;
    }
    const Rgba blue = colour(0x2a6fdb), white = colour(0xffffff), green = colour(0x2e9e4f),
               orange = colour(0xe58a1f), grey = colour(0x8a8f98), dark = colour(0x3c4450);
    std::vector<Picture> pictures = {
        {"syncindicator.png", 64,
         {disc(0.5, 0.5, 0.48, blue), ring(0.5, 0.5, 0.22, 0.32, white), box(0.5, 0.12, 0.62, 0.3, blue),
          roof(0.62, 0.1, 0.52, 0.72, 0.3, white), box(0.38, 0.7, 0.5, 0.88, blue)}},
        {"cbhome32.png", 32,
         {roof(0.5, 0.08, 0.06, 0.94, 0.48, dark), box(0.2, 0.46, 0.8, 0.92, dark), box(0.42, 0.62, 0.58, 0.92, white)}},
        {"cbactivity32.png", 32,
         {stroke(0.05, 0.55, 0.3, 0.55, 0.1, dark), stroke(0.3, 0.55, 0.42, 0.15, 0.1, dark),
          stroke(0.42, 0.15, 0.58, 0.88, 0.1, dark), stroke(0.58, 0.88, 0.7, 0.55, 0.1, dark),
          stroke(0.7, 0.55, 0.95, 0.55, 0.1, dark)}},
        {"cbsettings32.png", 32,
         {teeth(0.5, 0.5, 0.25, 0.45, 8, 0.14, dark), disc(0.5, 0.5, 0.33, dark), disc(0.5, 0.5, 0.13, white)}},
        {"cbabout32.png", 32,
         {disc(0.5, 0.5, 0.46, dark), disc(0.5, 0.28, 0.07, white), box(0.44, 0.42, 0.56, 0.78, white)}},
        {"cbok30.png", 30,
         {disc(0.5, 0.5, 0.47, green), stroke(0.26, 0.52, 0.43, 0.7, 0.12, white),
          stroke(0.43, 0.7, 0.75, 0.32, 0.12, white)}},
        {"cbpause30.png", 30,
         {disc(0.5, 0.5, 0.47, orange), box(0.32, 0.27, 0.44, 0.73, white), box(0.56, 0.27, 0.68, 0.73, white)}},
        {"cblogin.png", 96,
         {disc(0.5, 0.5, 0.48, grey), disc(0.5, 0.38, 0.17, white), disc(0.5, 0.92, 0.33, white)}},
        {"cbprofile.png", 96,
         {disc(0.5, 0.5, 0.48, blue), disc(0.5, 0.38, 0.17, white), disc(0.5, 0.92, 0.33, white)}},
        // Make a version the live one: an arrow up onto a bar.
        {"makelive.png", 16,
         {disc(0.5, 0.5, 0.48, green), polygon({{0.5, 0.16}, {0.78, 0.48}, {0.22, 0.48}}, white),
          box(0.42, 0.46, 0.58, 0.7, white), box(0.24, 0.74, 0.76, 0.84, white)}},
    };
    // Read: an eye. Write: a pencil. Share: three linked dots. Sync: two
    // turning arrows. E-mail notifications: an envelope.
    const Rgba badgeSign = white;
    addPermission(pictures, "read",
                  {oval(0.5, 0.5, 0.36, 0.2, badgeSign), disc(0.5, 0.5, 0.11, colour(0x3c4450))});
    addPermission(pictures, "write",
                  {stroke(0.3, 0.7, 0.68, 0.32, 0.16, badgeSign), polygon({{0.22, 0.78}, {0.25, 0.62}, {0.38, 0.75}},
                                                                          badgeSign)});
    addPermission(pictures, "share",
                  {stroke(0.32, 0.5, 0.68, 0.3, 0.07, badgeSign), stroke(0.32, 0.5, 0.68, 0.7, 0.07, badgeSign),
                   disc(0.3, 0.5, 0.1, badgeSign), disc(0.68, 0.3, 0.1, badgeSign), disc(0.68, 0.7, 0.1, badgeSign)});
    addPermission(pictures, "sync",
                  {[=](double x, double y) { return std::fabs(x - 0.5) < 0.06 ? NONE : ring(0.5, 0.5, 0.2, 0.29, badgeSign)(x, y); },
                   polygon({{0.52, 0.12}, {0.52, 0.36}, {0.68, 0.24}}, badgeSign),
                   polygon({{0.48, 0.64}, {0.48, 0.88}, {0.32, 0.76}}, badgeSign)});
    addPermission(pictures, "email",
                  {box(0.2, 0.32, 0.8, 0.68, badgeSign), stroke(0.22, 0.34, 0.5, 0.54, 0.07, colour(0x3c4450)),
                   stroke(0.5, 0.54, 0.78, 0.34, 0.07, colour(0x3c4450))});
    for (int i = 1; i < argc; ++i) {
        const std::string folder = argv[i];
        for (const auto& p : pictures) {
            if (!writePng(folder + "/" + p.name, p.size, render(p))) {
                std::fprintf(stderr, "cannot write %s\n", p.name.c_str());
                return 1;
            }
        }
    }
    return 0;
}
