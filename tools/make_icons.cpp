// The program's icons, drawn from the page's own mark (the leaf in
// installer/ui/index.html), and the default window icon decoded from them.
//
//   make-icons render <index.html> <folder>
//       writes 32x32.png, 128x128.png and icon.ico (PNG images of 32, 16, 24,
//       48, 64 and 256 pixels, in that order) into the folder; run by hand
//       when the mark changes, the results are kept in the tree
//   make-icons rgba <icon.ico> <output.cpp> <qualified function name>
//       writes a source whose function gives the icon file's first image as
//       straight-alpha RGBA pixels, rows from the top
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double VIEW_BOX = 512.0;
constexpr int ICO_SIZES[] = {32, 16, 24, 48, 64, 256};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Shape {
  std::string path;  // SVG path data: absolute M, L, C, Q and Z only
  double red, green, blue;
};

// The attribute `name` of the first element that carries class `css_class`.
std::optional<std::string> attribute_of(const std::string& page, const std::string& css_class,
                                        const std::string& name) {
  std::size_t at = page.find("class=\"" + css_class + "\"");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = page.rfind('<', at), end = page.find('>', at);
  std::string element = page.substr(start, end - start);
  std::size_t value = element.find(" " + name + "=\"");
  if (value == std::string::npos) return std::nullopt;
  value += name.size() + 3;
  return element.substr(value, element.find('"', value) - value);
}

std::optional<Shape> shape_of(const std::string& page, const std::string& css_class) {
  auto path = attribute_of(page, css_class, "d");
  auto fill = attribute_of(page, css_class, "fill");
  if (!path || !fill || fill->size() != 7) return std::nullopt;
  auto channel = [&](int i) { return std::stoi(fill->substr(1 + 2 * i, 2), nullptr, 16) / 255.0; };
  return Shape{*path, channel(0), channel(1), channel(2)};
}

void trace(cairo_t* cairo, const std::string& data) {
  std::istringstream in(data);
  char command = 0;
  double q[4];
  while (in >> std::ws && !in.eof()) {
    if (std::isalpha(static_cast<unsigned char>(in.peek()))) in >> command;
    if (command == 'Z') {
      cairo_close_path(cairo);
      continue;
    }
    int count = command == 'C' ? 6 : command == 'Q' ? 4 : 2;
    double v[6];
    for (int i = 0; i < count; ++i) in >> v[i];
    if (command == 'M') cairo_move_to(cairo, v[0], v[1]);
    if (command == 'L') cairo_line_to(cairo, v[0], v[1]);
    if (command == 'C') cairo_curve_to(cairo, v[0], v[1], v[2], v[3], v[4], v[5]);
    if (command == 'Q') {  // as the cubic with the same curve
      double x0, y0;
      cairo_get_current_point(cairo, &x0, &y0);
      q[0] = x0 + 2.0 / 3.0 * (v[0] - x0), q[1] = y0 + 2.0 / 3.0 * (v[1] - y0);
      q[2] = v[2] + 2.0 / 3.0 * (v[0] - v[2]), q[3] = v[3] + 2.0 / 3.0 * (v[1] - v[3]);
      cairo_curve_to(cairo, q[0], q[1], q[2], q[3], v[2], v[3]);
    }
  }
}

// The leaf at `size` pixels square: the body, its highlights and the fully
// grown veins, all clipped by the outline, on a transparent ground.
std::string render_png(const std::vector<Shape>& shapes, int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cairo = cairo_create(surface);
  cairo_scale(cairo, size / VIEW_BOX, size / VIEW_BOX);
  trace(cairo, shapes[0].path);
  cairo_clip(cairo);
  for (const Shape& shape : shapes) {
    trace(cairo, shape.path);
    cairo_set_source_rgb(cairo, shape.red, shape.green, shape.blue);
    cairo_fill(cairo);
  }
  cairo_destroy(cairo);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// An icon file whose images are stored as PNG, 32 bits per pixel.
std::string icon_file(const std::vector<Shape>& shapes) {
  std::string header, images;
  put16(header, 0), put16(header, 1), put16(header, std::size(ICO_SIZES));
  std::uint32_t offset = 6 + 16 * std::size(ICO_SIZES);
  for (int size : ICO_SIZES) {
    std::string png = render_png(shapes, size);
    header += static_cast<char>(size == 256 ? 0 : size);
    header += static_cast<char>(size == 256 ? 0 : size);
    header += '\0', header += '\0';
    put16(header, 1), put16(header, 32);
    put32(header, static_cast<std::uint32_t>(png.size()));
    put32(header, offset + static_cast<std::uint32_t>(images.size()));
    images += png;
  }
  return header + images;
}

int render(const std::string& page_path, const std::string& folder) {
  std::string page = read_file(page_path);
  std::vector<Shape> shapes;
  for (const char* css_class : {"leaf-body", "leaf-blossom", "leaf-vein"}) {
    auto shape = shape_of(page, css_class);
    if (!shape) {
      std::cerr << "make-icons: no " << css_class << " in " << page_path << "\n";
      return 1;
    }
    shapes.push_back(*shape);
  }
  std::ofstream(folder + "/32x32.png", std::ios::binary) << render_png(shapes, 32);
  std::ofstream(folder + "/128x128.png", std::ios::binary) << render_png(shapes, 128);
  std::ofstream(folder + "/icon.ico", std::ios::binary) << icon_file(shapes);
  return 0;
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at + i])};
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Straight RGBA from cairo's premultiplied native-endian ARGB.
std::optional<std::string> first_image_rgba(const std::string& icon, int& size) {
  if (icon.size() < 22) return std::nullopt;
  std::string png = icon.substr(get32(icon, 18), get32(icon, 14));
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto& r = *static_cast<Reader*>(closure);
        if (r.at + length > r.data->size()) return CAIRO_STATUS_READ_ERROR;
        r.data->copy(reinterpret_cast<char*>(out), length, r.at);
        r.at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  size = cairo_image_surface_get_width(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::string rgba;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      unsigned alpha = pixel >> 24;
      for (int shift : {16, 8, 0}) {
        unsigned value = (pixel >> shift) & 0xff;
        rgba += static_cast<char>(alpha ? (value * 255 + alpha / 2) / alpha : 0);
      }
      rgba += static_cast<char>(alpha);
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

int embed_rgba(const std::string& icon_path, const std::string& output,
               const std::string& function) {
  int size = 0;
  auto rgba = first_image_rgba(read_file(icon_path), size);
  if (!rgba) {
    std::cerr << "make-icons: " << icon_path << " holds no readable first image\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated by make-icons from " << icon_path << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\nstd::span<const std::uint8_t> " << function
      << "() {\n  static constexpr std::uint8_t pixels[] = {";
  for (std::size_t i = 0; i < rgba->size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : "") << unsigned{static_cast<unsigned char>((*rgba)[i])} << ",";
  }
  out << "};\n  return pixels;\n}\n";
  if (read_file(output) != out.str()) std::ofstream(output, std::ios::binary) << out.str();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 4) return render(argv[2], argv[3]);
  if (mode == "rgba" && argc == 5) return embed_rgba(argv[2], argv[3], argv[4]);
  std::cerr << "usage: make-icons render <index.html> <folder>\n"
               "       make-icons rgba <icon.ico> <output.cpp> <function>\n";
  return 2;
}
