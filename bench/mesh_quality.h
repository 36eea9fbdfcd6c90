// Quality figures of a planar mesh, computed the same way for every mesher the benchmark runs,
// and readers of the peer meshers' output files (header-only, so tests can use it directly).
//
// A mesh is a plain list of 2-D points with triangles and quadrangles over them. The figures:
// - shape quality of every element, in [-1, 1], 1 for the equilateral triangle or the square:
//   triangles 2 sqrt(3) |a x b| / (Lmax (La + Lb + Lc)), quadrangles
//   4 sqrt(2) min_k(corner turn_k) / (max(longest diagonal, longest edge) perimeter). With a
//   metric field the element is first mapped by the upper Cholesky factor of the metric taken
//   at its centroid, so the value is the shape quality in the metric;
// - for quadrangles the angle quality eta = max(0, 1 - (2/pi) max_k |pi/2 - angle_k|) of their
//   physical corners (the measure Gmsh prints as Q after a recombination);
// - with a metric field, the length in the metric of every unique edge (mean, standard
//   deviation and the share inside [1/sqrt 2, sqrt 2]).
// A mesh whose elements turn clockwise as a whole (negative total area) is read as reversed, so
// only elements folded against their neighbours come out negative.
//
// Readers: Triangle's .node/.ele pair (any first index, '#' comments) and Gmsh's .msh format
// 2.2 in ASCII (3-node triangles, element type 2, and 4-node quadrangles, type 3; other
// element types are skipped).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brindor_bench {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double SQRT2 = 1.41421356237309504880;
// Shape-quality bins, the bounds of the library's histo_Qs: 0, 0.01, 0.1, ..., 1.
inline constexpr std::array<double, 12> SHAPE_BOUNDS = {0.0, 0.01, 0.1, 0.2, 0.3, 0.4,
                                                        0.5, 0.6,  0.7, 0.8, 0.9, 1.0};
inline constexpr std::size_t SHAPE_BINS = SHAPE_BOUNDS.size() - 1;
// eta below this counts as a poor quadrangle.
inline constexpr double ETA_POOR = 0.5;
inline constexpr std::size_t ETA_BINS = 10;  // bins of width 0.1

struct point {
  double x = 0.0;
  double y = 0.0;
};

// Points and elements; node ids index `points`.
struct plain_mesh {
  std::vector<point> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<std::uint32_t, 4>> quadrangles;
};

// Symmetric 2x2 metric (m11, m12, m22); size h in a direction u is 1 / sqrt(u^T M u).
struct metric2 {
  double m11 = 1.0;
  double m12 = 0.0;
  double m22 = 1.0;
};

// The metric of sizes h1 along the direction at angle theta (radians) and h2 across it.
inline metric2 rotated_metric(double h1, double h2, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  const double l1 = 1.0 / (h1 * h1), l2 = 1.0 / (h2 * h2);
  return {l1 * c * c + l2 * s * s, (l1 - l2) * c * s, l1 * s * s + l2 * c * c};
}

// A metric field over the plane: none (no metric figures), constant, or the boundary layer of
// the side y = 0 whose size across the layer grows linearly from h0 at y = 0 to h1 at y = 1,
// with the size `tangent` along x.
struct metric_field {
  enum class kind { none, constant, layer };
  kind type = kind::none;
  metric2 value;
  double tangent = 0.0, h0 = 0.0, h1 = 0.0;

  static metric_field constant(const metric2& m) {
    metric_field f;
    f.type = kind::constant;
    f.value = m;
    return f;
  }
  static metric_field layer(double tangent, double h0, double h1) {
    metric_field f;
    f.type = kind::layer;
    f.tangent = tangent;
    f.h0 = h0;
    f.h1 = h1;
    return f;
  }
  bool given() const { return type != kind::none; }
  // Size across the layer at height y.
  double layer_size(double y) const { return h0 + (h1 - h0) * y; }
  metric2 at(double x, double y) const {
    (void)x;
    if (type == kind::layer) {
      const double hy = layer_size(y);
      return {1.0 / (tangent * tangent), 0.0, 1.0 / (hy * hy)};
    }
    return value;
  }

  // Text form used on command lines: "none", "const:M11,M12,M22" or "layer:T,H0,H1".
  std::string text() const {
    std::ostringstream s;
    s.precision(17);
    if (type == kind::constant) {
      s << "const:" << value.m11 << ',' << value.m12 << ',' << value.m22;
    } else if (type == kind::layer) {
      s << "layer:" << tangent << ',' << h0 << ',' << h1;
    } else {
      s << "none";
    }
    return s.str();
  }
  static bool parse(const std::string& t, metric_field& out) {
    if (t == "none") {
      out = metric_field();
      return true;
    }
    const std::size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = t.substr(0, colon);
    std::vector<double> v;
    std::stringstream s(t.substr(colon + 1));
    std::string item;
    while (std::getline(s, item, ',')) {
      char* end = nullptr;
      const double d = std::strtod(item.c_str(), &end);
      if (item.empty() || *end != '\0' || !std::isfinite(d)) return false;
      v.push_back(d);
    }
    if (v.size() != 3) return false;
    if (name == "const") {
      out = constant({v[0], v[1], v[2]});
      return v[0] > 0 && v[0] * v[2] - v[1] * v[1] > 0;
    }
    if (name == "layer") {
      out = layer(v[0], v[1], v[2]);
      return v[0] > 0 && v[1] > 0 && v[2] > 0;
    }
    return false;
  }
};

// Maps a vector by the upper Cholesky factor R of m (R^T R = m); the identity when m is not
// positive definite.
inline point metric_map(const metric2& m, point v) {
  const double det = m.m11 * m.m22 - m.m12 * m.m12;
  if (!(m.m11 > 0) || !(det > 0)) return v;
  const double r11 = std::sqrt(m.m11);
  const double r12 = m.m12 / r11;
  const double r22 = std::sqrt(det) / r11;
  return {r11 * v.x + r12 * v.y, r22 * v.y};
}

inline double cross(point a, point b) { return a.x * b.y - a.y * b.x; }
inline point minus(point a, point b) { return {a.x - b.x, a.y - b.y}; }
inline double norm(point a) { return std::hypot(a.x, a.y); }

// Shape quality of the triangle (p0, p1, p2), signed (positive counter-clockwise).
inline double shape_quality_triangle(point p0, point p1, point p2) {
  const point a = minus(p1, p0), b = minus(p2, p0), c = minus(p2, p1);
  const double la = norm(a), lb = norm(b), lc = norm(c);
  const double d = std::max({la, lb, lc}) * (la + lb + lc);
  if (!(d > 0)) return 0.0;
  const double q = 2.0 * std::sqrt(3.0) * cross(a, b) / d;
  return std::clamp(q, -1.0, 1.0);
}

// Shape quality of the quadrangle p[0..3], signed; negative when a corner turns clockwise.
inline double shape_quality_quadrangle(const std::array<point, 4>& p) {
  double turn = HUGE_VAL, emax = 0.0, perimeter = 0.0;
  for (int i = 0; i < 4; ++i) {
    const point e = minus(p[(i + 1) % 4], p[i]);
    const point before = minus(p[i], p[(i + 3) % 4]);
    turn = std::min(turn, cross(before, e));
    emax = std::max(emax, norm(e));
    perimeter += norm(e);
  }
  const double dmax = std::max(norm(minus(p[2], p[0])), norm(minus(p[3], p[1])));
  const double d = std::max(dmax, emax) * perimeter;
  if (!(d > 0)) return 0.0;
  return std::clamp(4.0 * SQRT2 * turn / d, -1.0, 1.0);
}

// Angle quality of the quadrangle p[0..3] given counter-clockwise: 1 for a rectangle, 0 when a
// corner is 0 or at least pi (a reflex or flat corner).
inline double eta_quadrangle(const std::array<point, 4>& p) {
  double worst = 0.0;
  for (int k = 0; k < 4; ++k) {
    const point u = minus(p[(k + 1) % 4], p[k]);
    const point v = minus(p[(k + 3) % 4], p[k]);
    double angle = std::atan2(cross(u, v), u.x * v.x + u.y * v.y);  // interior angle
    if (angle < 0) angle += 2.0 * PI;
    worst = std::max(worst, std::fabs(PI / 2.0 - angle));
  }
  return std::max(0.0, 1.0 - (2.0 / PI) * worst);
}

// Length of the segment a-b in the metric field (exact for a constant metric, composite
// Simpson rule over 8 pieces for the boundary layer).
inline double metric_length(const metric_field& f, point a, point b) {
  const point d = minus(b, a);
  auto local = [&](double t) {
    const metric2 m = f.at(a.x + t * d.x, a.y + t * d.y);
    const double q = m.m11 * d.x * d.x + 2.0 * m.m12 * d.x * d.y + m.m22 * d.y * d.y;
    return std::sqrt(std::max(q, 0.0));
  };
  if (f.type != metric_field::kind::layer) return local(0.0);
  constexpr int PIECES = 8;
  double sum = local(0.0) + local(1.0);
  for (int i = 1; i < PIECES; ++i) sum += (i % 2 ? 4.0 : 2.0) * local(static_cast<double>(i) / PIECES);
  return sum / (3.0 * PIECES);
}

struct quality_summary {
  std::size_t triangles = 0;
  std::size_t quadrangles = 0;
  // Shape quality of all elements.
  std::array<std::size_t, SHAPE_BINS> shape_hits{};
  std::size_t shape_below = 0;  // negative values (inverted elements)
  double shape_avg = 0.0;
  double shape_min = 0.0;
  // Angle quality of the quadrangles.
  std::array<std::size_t, ETA_BINS> eta_hits{};
  double eta_avg = 0.0;
  double eta_min = 0.0;
  double eta_poor_share = 0.0;  // share with eta < ETA_POOR
  // Edge lengths in the metric (only with a metric field).
  std::size_t edges = 0;
  double length_mean = 0.0;
  double length_sd = 0.0;
  double length_in_share = 0.0;  // share inside [1/sqrt 2, sqrt 2]

  std::size_t elements() const { return triangles + quadrangles; }
};

// Bin of v over SHAPE_BOUNDS, the last bin closed at its top; SHAPE_BINS for a value outside.
inline std::size_t shape_bin(double v) {
  if (!(v >= SHAPE_BOUNDS.front()) || v > SHAPE_BOUNDS.back()) return SHAPE_BINS;
  const auto it = std::upper_bound(SHAPE_BOUNDS.begin(), SHAPE_BOUNDS.end(), v);
  const std::size_t k = static_cast<std::size_t>(it - SHAPE_BOUNDS.begin());
  return std::min(k, SHAPE_BINS) - 1;
}

// Every figure of the mesh; the metric figures only when `field` is given.
inline quality_summary grade_mesh(const plain_mesh& mesh, const metric_field& field) {
  quality_summary s;
  s.triangles = mesh.triangles.size();
  s.quadrangles = mesh.quadrangles.size();
  const auto& P = mesh.points;

  // Orientation of the whole mesh: the sign of its total area.
  double area = 0.0;
  for (const auto& t : mesh.triangles) area += cross(minus(P[t[1]], P[t[0]]), minus(P[t[2]], P[t[0]]));
  for (const auto& q : mesh.quadrangles) area += cross(minus(P[q[2]], P[q[0]]), minus(P[q[3]], P[q[1]]));
  const bool reversed = area < 0;

  auto mapped = [&](point c, point v) { return field.given() ? metric_map(field.at(c.x, c.y), v) : v; };
  double shape_sum = 0.0, shape_min = HUGE_VAL;
  auto add_shape = [&](double q) {
    shape_sum += q;
    shape_min = std::min(shape_min, q);
    const std::size_t k = shape_bin(q);
    if (k < SHAPE_BINS) {
      ++s.shape_hits[k];
    } else {
      ++s.shape_below;
    }
  };
  for (auto t : mesh.triangles) {
    if (reversed) std::swap(t[1], t[2]);
    const point c = {(P[t[0]].x + P[t[1]].x + P[t[2]].x) / 3.0, (P[t[0]].y + P[t[1]].y + P[t[2]].y) / 3.0};
    add_shape(shape_quality_triangle({0.0, 0.0}, mapped(c, minus(P[t[1]], P[t[0]])),
                                     mapped(c, minus(P[t[2]], P[t[0]]))));
  }
  double eta_sum = 0.0, eta_min = HUGE_VAL;
  std::size_t eta_poor = 0;
  for (auto q : mesh.quadrangles) {
    if (reversed) std::swap(q[1], q[3]);
    const std::array<point, 4> p = {P[q[0]], P[q[1]], P[q[2]], P[q[3]]};
    const point c = {(p[0].x + p[1].x + p[2].x + p[3].x) / 4.0, (p[0].y + p[1].y + p[2].y + p[3].y) / 4.0};
    std::array<point, 4> m;
    for (int i = 0; i < 4; ++i) m[i] = mapped(c, minus(p[i], p[0]));
    add_shape(shape_quality_quadrangle(m));
    const double eta = eta_quadrangle(p);
    eta_sum += eta;
    eta_min = std::min(eta_min, eta);
    if (eta < ETA_POOR) ++eta_poor;
    ++s.eta_hits[std::min(static_cast<std::size_t>(eta * ETA_BINS), ETA_BINS - 1)];
  }
  const std::size_t n = s.elements();
  if (n > 0) {
    s.shape_avg = shape_sum / static_cast<double>(n);
    s.shape_min = shape_min;
  }
  if (s.quadrangles > 0) {
    s.eta_avg = eta_sum / static_cast<double>(s.quadrangles);
    s.eta_min = eta_min;
    s.eta_poor_share = static_cast<double>(eta_poor) / static_cast<double>(s.quadrangles);
  }

  if (field.given() && n > 0) {
    std::vector<std::uint64_t> edges;
    edges.reserve(3 * s.triangles + 4 * s.quadrangles);
    auto add_edge = [&](std::uint32_t a, std::uint32_t b) {
      if (a > b) std::swap(a, b);
      edges.push_back((static_cast<std::uint64_t>(a) << 32) | b);
    };
    for (const auto& t : mesh.triangles)
      for (int i = 0; i < 3; ++i) add_edge(t[i], t[(i + 1) % 3]);
    for (const auto& q : mesh.quadrangles)
      for (int i = 0; i < 4; ++i) add_edge(q[i], q[(i + 1) % 4]);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    double sum = 0.0, sum2 = 0.0;
    std::size_t inside = 0;
    for (const std::uint64_t e : edges) {
      const double l = metric_length(field, P[e >> 32], P[e & 0xFFFFFFFFu]);
      sum += l;
      sum2 += l * l;
      if (l >= 1.0 / SQRT2 && l <= SQRT2) ++inside;
    }
    s.edges = edges.size();
    const double count = static_cast<double>(edges.size());
    s.length_mean = sum / count;
    s.length_sd = std::sqrt(std::max(0.0, sum2 / count - s.length_mean * s.length_mean));
    s.length_in_share = static_cast<double>(inside) / count;
  }
  return s;
}

// ---- Readers ---------------------------------------------------------------------------

namespace detail {

// The next line that is neither empty nor a '#' comment, with any comment cut off.
inline bool next_data_line(std::istream& in, std::istringstream& line) {
  std::string text;
  while (std::getline(in, text)) {
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    line.clear();
    line.str(text);
    return true;
  }
  return false;
}

inline bool fail(std::string& error, const std::string& what) {
  error = what;
  return false;
}

}  // namespace detail

// Reads Triangle's output pair (<base>.node, <base>.ele) into `mesh`.
inline bool read_triangle_mesh(const std::string& node_path, const std::string& ele_path, plain_mesh& mesh,
                               std::string& error) {
  mesh = plain_mesh();
  std::ifstream nodes(node_path);
  if (!nodes) return detail::fail(error, "cannot open " + node_path);
  std::istringstream line;
  long long count = 0;
  int dim = 0;
  if (!detail::next_data_line(nodes, line) || !(line >> count >> dim) || count < 0 || dim != 2)
    return detail::fail(error, node_path + ": bad header");
  long long first = 0;
  mesh.points.reserve(static_cast<std::size_t>(std::min<long long>(count, 1LL << 26)));
  for (long long i = 0; i < count; ++i) {
    long long id = 0;
    point p;
    if (!detail::next_data_line(nodes, line) || !(line >> id >> p.x >> p.y))
      return detail::fail(error, node_path + ": bad node line " + std::to_string(i + 1));
    if (i == 0) first = id;
    if (id != first + i) return detail::fail(error, node_path + ": node ids are not consecutive");
    mesh.points.push_back(p);
  }

  std::ifstream eles(ele_path);
  if (!eles) return detail::fail(error, "cannot open " + ele_path);
  int corners = 0;
  if (!detail::next_data_line(eles, line) || !(line >> count >> corners) || count < 0 || corners < 3)
    return detail::fail(error, ele_path + ": bad header");
  mesh.triangles.reserve(static_cast<std::size_t>(std::min<long long>(count, 1LL << 26)));
  for (long long i = 0; i < count; ++i) {
    long long id = 0, v[3] = {0, 0, 0};
    if (!detail::next_data_line(eles, line) || !(line >> id >> v[0] >> v[1] >> v[2]))
      return detail::fail(error, ele_path + ": bad triangle line " + std::to_string(i + 1));
    std::array<std::uint32_t, 3> t;
    for (int k = 0; k < 3; ++k) {
      const long long local = v[k] - first;
      if (local < 0 || local >= static_cast<long long>(mesh.points.size()))
        return detail::fail(error, ele_path + ": node id out of range in triangle " + std::to_string(id));
      t[k] = static_cast<std::uint32_t>(local);
    }
    mesh.triangles.push_back(t);
  }
  return true;
}

// Reads a Gmsh .msh file of format 2.2 in ASCII: its triangles and quadrangles.
inline bool read_msh2(const std::string& path, plain_mesh& mesh, std::string& error) {
  constexpr int MSH_TRIANGLE = 2;
  constexpr int MSH_QUADRANGLE = 3;
  mesh = plain_mesh();
  std::ifstream in(path);
  if (!in) return detail::fail(error, "cannot open " + path);
  std::string word;
  std::map<long long, std::uint32_t> index;  // Gmsh node id -> position in mesh.points
  bool format_seen = false, nodes_seen = false, elements_seen = false;
  while (in >> word) {
    if (word == "$MeshFormat") {
      double version = 0;
      int file_type = -1, data_size = 0;
      if (!(in >> version >> file_type >> data_size)) return detail::fail(error, path + ": bad $MeshFormat");
      if (version < 2.0 || version >= 3.0 || file_type != 0)
        return detail::fail(error, path + ": not an ASCII mesh of format 2");
      format_seen = true;
    } else if (word == "$Nodes") {
      long long count = 0;
      if (!format_seen || !(in >> count) || count < 0) return detail::fail(error, path + ": bad $Nodes");
      mesh.points.reserve(static_cast<std::size_t>(std::min<long long>(count, 1LL << 26)));
      for (long long i = 0; i < count; ++i) {
        long long id = 0;
        point p;
        double z = 0;
        if (!(in >> id >> p.x >> p.y >> z)) return detail::fail(error, path + ": bad node " + std::to_string(i + 1));
        if (!index.emplace(id, static_cast<std::uint32_t>(mesh.points.size())).second)
          return detail::fail(error, path + ": node " + std::to_string(id) + " given twice");
        mesh.points.push_back(p);
      }
      nodes_seen = true;
    } else if (word == "$Elements") {
      long long count = 0;
      if (!nodes_seen || !(in >> count) || count < 0) return detail::fail(error, path + ": bad $Elements");
      for (long long i = 0; i < count; ++i) {
        long long id = 0, type = 0, tags = 0;
        if (!(in >> id >> type >> tags) || tags < 0)
          return detail::fail(error, path + ": bad element " + std::to_string(i + 1));
        for (long long t = 0; t < tags; ++t) {
          long long skip = 0;
          if (!(in >> skip)) return detail::fail(error, path + ": bad element tags");
        }
        // Rest of the line: the element's nodes.
        std::string rest;
        std::getline(in, rest);
        std::istringstream nodes(rest);
        std::vector<std::uint32_t> ids;
        long long v = 0;
        while (nodes >> v) {
          const auto it = index.find(v);
          if (it == index.end()) return detail::fail(error, path + ": element " + std::to_string(id) + " names an unknown node");
          ids.push_back(it->second);
        }
        if (type == MSH_TRIANGLE) {
          if (ids.size() != 3) return detail::fail(error, path + ": triangle without 3 nodes");
          mesh.triangles.push_back({ids[0], ids[1], ids[2]});
        } else if (type == MSH_QUADRANGLE) {
          if (ids.size() != 4) return detail::fail(error, path + ": quadrangle without 4 nodes");
          mesh.quadrangles.push_back({ids[0], ids[1], ids[2], ids[3]});
        }
      }
      elements_seen = true;
    }
  }
  if (!elements_seen) return detail::fail(error, path + ": no $Elements section");
  return true;
}

}  // namespace brindor_bench
