// bench_mesh_cases: times brindor::mesher::run on the standard benchmark cases and grades the
// meshes it returns.
//
// Cases (built in memory, the boundary discretised in the case's size field):
//   square_tri    unit square, uniform size h, the triangle mesher alone (mode 0, all_quad_flag
//                 clear, quad_weight 0, optim_level 0), about 1e3 (a small run), 1e5 and 1e6 triangles;
//   square_full   the same square through the whole mode-0 pipeline with the default settings;
//   square_qd     the same square through the whole mode-0 pipeline, quad-dominant
//                 (all_quad_flag clear, default quad_weight), sized for about 1e5 and 1e6
//                 elements (twice as many triangles before the conversion);
//   square_grid   the same square with structured_flag set: the structured grid path, sized
//                 for about 1e5 and 1e6 quadrangles;
//   square_points mode 2: the triangulation of a jittered 2-D grid of nodes of the unit square
//                 (about 1e5 and 1e6 triangles);
//   lshape_*      the L-shape [0,1]^2 minus [0.5,1]^2, triangle mesher and whole pipeline
//                 (the triangle mesher also at about 1e6 triangles);
//   diskhole_*    the disk of radius 0.5 round (0.5, 0.5) with a hole of radius 0.2 (the same);
//   lshape_qd, diskhole_qd  those two domains quad-dominant, like square_qd, about 1e5 elements;
//   aniso30_*     unit square, constant metric of sizes 0.002 along the direction at 30 degrees
//                 and 0.02 across (uniform_metric, and the same metric at the boundary nodes);
//   layer_*       unit square, boundary layer of the side y = 0: size across the layer growing
//                 linearly from 1e-3 to 5e-2, size 5e-2 along it, given as node metrics on a
//                 background mesh;
//   disk_tri_64   small runs, whose fixed costs count: the unit disk bounded by a regular polygon
//                 of 64 edges, sizes from the boundary nodes alone (no metric given; the sample
//                 examples/data/disk_64.txt), about 650 triangles;
//   disk_faces_64x100  the same face meshed 100 times in a row in each repetition, as a caller
//                 meshing many small faces does; the time of one face is reported.
// Every case but square_grid clears structured_flag, so the square is meshed by the
// unstructured pipeline instead of being recognised as a four-sided domain.
//
// Each case runs in a child process (so that its peak memory is its own), repeated; the median
// of the repetitions is reported: elements, elements per second from the library's `speed` and
// from the wall time of building the input and running, peak memory (getrusage), and the
// quality figures of bench/mesh_quality.h. Every case ends with one machine-readable line
// "RESULT key=value ..." (read by bench_mesh_quality table), which also holds the Delaunay
// kernel's counts per insertion (triangles removed and created, in-circle tests and the
// share the filter decided, walk steps per walk), the instructions per element where the
// processor's counter can be read, and a hash of the mesh (to compare runs bit for bit).
// With --write-domains, the domain of
// every case is also written as a Triangle .poly file, a Gmsh .geo file and a .case file that
// tells bench/run which peers to run on it and at what size.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/mesh_quality.h"
#include "brindor/mesher.h"
#include "delaunay/insertion_statistics.h"

namespace {

using brindor_bench::metric2;
using brindor_bench::metric_field;
using brindor_bench::plain_mesh;
using brindor_bench::point;

constexpr double PI = brindor_bench::PI;
constexpr double SPEED_INFINITE = 1e300;  // the library reports DBL_MAX when no time elapsed
constexpr int DEFAULT_REPS = 3;
constexpr unsigned DEFAULT_TIMEOUT_S = 3600;
constexpr unsigned QUICK_TIMEOUT_S = 300;
constexpr int EXIT_USAGE = 2;

// Anisotropic case figures.
constexpr double ANISO_H_THIN = 0.002;
constexpr double ANISO_H_WIDE = 0.02;
constexpr double ANISO_ANGLE = PI / 6.0;
constexpr double QUICK_ANISO_SCALE = 3.0;  // quick runs mesh the rotated metric 3 times coarser
constexpr double LAYER_H0 = 1e-3;
constexpr double LAYER_H1 = 5e-2;
constexpr double LAYER_TANGENT = 5e-2;
// The background mesh of the layer case: a grid over the square widened by a margin.
constexpr int LAYER_BG_COLUMNS = 4;
constexpr int LAYER_BG_ROWS = 20;
constexpr double LAYER_BG_MARGIN = 0.01;
// Edges of the small disk's boundary polygon.
constexpr double SMALL_DISK_EDGES = 64.0;
// Samples per piece when a boundary segment is cut in a varying metric.
constexpr int SAMPLES_PER_PIECE = 64;

enum class domain_kind { square, lshape, disk_hole, disk };
// tri: the triangle mesher alone; full: the whole mode-0 pipeline; qd: the same without
// all_quad_flag (a quad-dominant mesh); grid: the structured grid path; points: mode 2, the
// triangulation of given nodes.
enum class pipeline_kind { tri, full, qd, grid, points };

const char* pipeline_name(pipeline_kind p) {
  switch (p) {
    case pipeline_kind::tri: return "tri";
    case pipeline_kind::full: return "full";
    case pipeline_kind::qd: return "qd";
    case pipeline_kind::grid: return "grid";
    case pipeline_kind::points: return "points";
  }
  return "?";
}

struct case_spec {
  std::string name;  // case family, e.g. "square_tri"
  std::string size;  // size tag, e.g. "1e5"
  domain_kind domain = domain_kind::square;
  pipeline_kind pipeline = pipeline_kind::tri;
  double h = 0.0;              // isotropic size; 0 with a metric field
  std::uint32_t grid_n = 0;    // segments per side of the grid case, points per side of the cloud
  metric_field field;          // anisotropic cases
  bool background = false;     // the field is given on a background mesh
  double nominal_elements = 0; // expected element count, the peers' target when ours is 0
  bool boundary_sizes = false; // no metric: the sizes come from the boundary nodes
  int faces = 1;               // runs per repetition, timed together (the time of one reported)
  std::string id() const { return name + "_" + size; }
};

double domain_area(domain_kind d) {
  switch (d) {
    case domain_kind::square: return 1.0;
    case domain_kind::lshape: return 0.75;
    case domain_kind::disk_hole: return PI * (0.25 - 0.04);
    case domain_kind::disk: return PI;
  }
  return 1.0;
}

// The isotropic size giving about n right triangles (2 per h x h square) over the area.
double size_for_triangles(domain_kind d, double n) { return std::sqrt(2.0 * domain_area(d) / n); }

case_spec make_case(std::string name, std::string size, domain_kind d, pipeline_kind p) {
  case_spec c;
  c.name = std::move(name);
  c.size = std::move(size);
  c.domain = d;
  c.pipeline = p;
  return c;
}

std::vector<case_spec> all_cases(bool quick) {
  std::vector<case_spec> cases;
  const std::vector<std::pair<std::string, double>> square_sizes =
      quick ? std::vector<std::pair<std::string, double>>{{"1e3", 1e3}, {"1e4", 1e4}}
            : std::vector<std::pair<std::string, double>>{{"1e5", 1e5}, {"1e6", 1e6}};
  const std::pair<std::string, double> other_size = quick ? std::make_pair(std::string("1e4"), 1e4)
                                                          : std::make_pair(std::string("1e5"), 1e5);
  for (pipeline_kind p : {pipeline_kind::tri, pipeline_kind::full}) {
    std::vector<std::pair<std::string, double>> sizes = square_sizes;
    // A small run, whose set-up counts: the triangle mesher at about 1e3 triangles.
    if (!quick && p == pipeline_kind::tri) sizes.insert(sizes.begin(), {"1e3", 1e3});
    for (const auto& [tag, n] : sizes) {
      case_spec c = make_case(std::string("square_") + pipeline_name(p), tag, domain_kind::square, p);
      c.h = 1.0 / std::round(1.0 / size_for_triangles(domain_kind::square, n));
      c.nominal_elements = (p == pipeline_kind::tri ? 2.0 : 1.0) / (c.h * c.h);
      cases.push_back(c);
    }
  }
  for (const auto& [tag, n] : square_sizes) {
    // About n elements: 2n triangles, about half of which pair into quadrangles.
    case_spec qd = make_case("square_qd", tag, domain_kind::square, pipeline_kind::qd);
    qd.h = 1.0 / std::round(1.0 / size_for_triangles(domain_kind::square, 2.0 * n));
    qd.nominal_elements = 1.1 / (qd.h * qd.h);
    cases.push_back(qd);
  }
  for (const auto& [tag, n] : square_sizes) {
    case_spec grid = make_case("square_grid", tag, domain_kind::square, pipeline_kind::grid);
    grid.grid_n = static_cast<std::uint32_t>(std::lround(std::sqrt(n)));
    grid.h = 1.0 / grid.grid_n;
    grid.nominal_elements = static_cast<double>(grid.grid_n) * grid.grid_n;
    cases.push_back(grid);
  }
  for (const auto& [tag, n] : square_sizes) {
    // n triangles from about n / 2 nodes.
    case_spec cloud = make_case("square_points", tag, domain_kind::square, pipeline_kind::points);
    cloud.grid_n = static_cast<std::uint32_t>(std::lround(std::sqrt(n / 2.0)));
    cloud.nominal_elements = 2.0 * cloud.grid_n * cloud.grid_n;
    cases.push_back(cloud);
  }
  for (const auto& [name, d] : {std::make_pair(std::string("lshape"), domain_kind::lshape),
                                std::make_pair(std::string("diskhole"), domain_kind::disk_hole)}) {
    case_spec tri = make_case(name + "_tri", other_size.first, d, pipeline_kind::tri);
    tri.h = size_for_triangles(d, other_size.second);
    tri.nominal_elements = 2.0 * domain_area(d) / (tri.h * tri.h);
    cases.push_back(tri);
    case_spec full = tri;
    full.name = name + "_full";
    full.pipeline = pipeline_kind::full;
    full.nominal_elements = domain_area(d) / (tri.h * tri.h);
    cases.push_back(full);
    // Quad-dominant: the whole pipeline with all_quad_flag clear, about n elements.
    case_spec qd = make_case(name + "_qd", other_size.first, d, pipeline_kind::qd);
    qd.h = size_for_triangles(d, 2.0 * other_size.second);
    qd.nominal_elements = 1.1 * domain_area(d) / (qd.h * qd.h);
    cases.push_back(qd);
    if (!quick) {
      // The triangle mesher also at 1e6, for its growth with the size on a non-square domain.
      case_spec large = make_case(name + "_tri", "1e6", d, pipeline_kind::tri);
      large.h = size_for_triangles(d, 1e6);
      large.nominal_elements = 2.0 * domain_area(d) / (large.h * large.h);
      cases.push_back(large);
    }
  }
  // Small runs on the 64-edge disk: one face per repetition, and many faces in a row.
  for (const auto& [name, faces] : {std::make_pair(std::string("disk_tri"), 1), std::make_pair(std::string("disk_faces"), 100)}) {
    case_spec disk = make_case(name, faces == 1 ? "64" : "64x100", domain_kind::disk, pipeline_kind::tri);
    disk.h = 2.0 * PI / SMALL_DISK_EDGES;
    disk.boundary_sizes = true;
    disk.faces = faces;
    disk.nominal_elements = 2.0 * domain_area(domain_kind::disk) / (disk.h * disk.h);
    cases.push_back(disk);
  }
  const double scale = quick ? QUICK_ANISO_SCALE : 1.0;
  const metric2 rotated =
      brindor_bench::rotated_metric(ANISO_H_THIN * scale, ANISO_H_WIDE * scale, ANISO_ANGLE);
  const double rotated_density = 1.0 / (ANISO_H_THIN * ANISO_H_WIDE * scale * scale);
  // Unit-metric elements per unit of metric area: 4/sqrt(3) equilateral triangles, 1 square.
  const double triangle_density = 4.0 / std::sqrt(3.0);
  const std::string aniso_tag = quick ? "q" : "c";
  for (pipeline_kind p : {pipeline_kind::tri, pipeline_kind::full}) {
    case_spec a = make_case(std::string("aniso30_") + pipeline_name(p), aniso_tag, domain_kind::square, p);
    a.field = metric_field::constant(rotated);
    a.nominal_elements = rotated_density * (p == pipeline_kind::tri ? triangle_density : 1.0);
    cases.push_back(a);
  }
  // Metric area of the layer: integral of 1 / (tangent h(y)) over the square.
  const double layer_density = std::log(LAYER_H1 / LAYER_H0) / ((LAYER_H1 - LAYER_H0) * LAYER_TANGENT);
  for (pipeline_kind p : {pipeline_kind::tri, pipeline_kind::full}) {
    case_spec l = make_case(std::string("layer_") + pipeline_name(p), "c", domain_kind::square, p);
    l.field = metric_field::layer(LAYER_TANGENT, LAYER_H0, LAYER_H1);
    l.background = true;
    l.nominal_elements = layer_density * (p == pipeline_kind::tri ? triangle_density : 1.0);
    cases.push_back(l);
  }
  return cases;
}

// ---- Domains -----------------------------------------------------------------------------

// A closed boundary loop: straight corners (polygon) or a circle.
struct loop_spec {
  bool circle = false;
  std::vector<point> corners;  // polygon, in boundary order
  point centre;
  double radius = 0.0;
  bool clockwise = false;  // circle direction (a hole runs clockwise)
};

loop_spec polygon(std::vector<point> corners) {
  loop_spec l;
  l.corners = std::move(corners);
  return l;
}

loop_spec circle(point centre, double radius, bool clockwise) {
  loop_spec l;
  l.circle = true;
  l.centre = centre;
  l.radius = radius;
  l.clockwise = clockwise;
  return l;
}

std::vector<loop_spec> domain_loops(domain_kind d) {
  switch (d) {
    case domain_kind::square: return {polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})};
    case domain_kind::lshape: return {polygon({{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}})};
    case domain_kind::disk_hole: return {circle({0.5, 0.5}, 0.5, false), circle({0.5, 0.5}, 0.2, true)};
    case domain_kind::disk: return {circle({0.0, 0.0}, 1.0, false)};
  }
  return {};
}

// Points cutting the segment a-b (a included, b excluded) into pieces of about unit length in
// the case's size field.
std::vector<point> cut_segment(const case_spec& c, point a, point b) {
  const point d = brindor_bench::minus(b, a);
  std::size_t n = 1;
  std::vector<point> out;
  if (!c.field.given() || c.field.type == metric_field::kind::constant) {
    const double length = c.field.given() ? brindor_bench::metric_length(c.field, a, b)
                                          : brindor_bench::norm(d) / c.h;
    n = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(length)));
    for (std::size_t k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / static_cast<double>(n);
      out.push_back({a.x + t * d.x, a.y + t * d.y});
    }
    return out;
  }
  // Varying metric: cumulative metric length on a fine sampling, then equal shares of it.
  const double total = brindor_bench::metric_length(c.field, a, b);
  n = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(total)));
  const std::size_t samples = n * SAMPLES_PER_PIECE;
  std::vector<double> cumulative(samples + 1, 0.0);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t0 = static_cast<double>(i) / samples, t1 = static_cast<double>(i + 1) / samples;
    cumulative[i + 1] = cumulative[i] + brindor_bench::metric_length(c.field, {a.x + t0 * d.x, a.y + t0 * d.y},
                                                                     {a.x + t1 * d.x, a.y + t1 * d.y});
  }
  const double last = cumulative.back();
  for (std::size_t k = 0; k < n; ++k) {
    const double target = last * static_cast<double>(k) / static_cast<double>(n);
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin() - 1);
    const std::size_t j = std::min(i, samples - 1);
    const double span = cumulative[j + 1] - cumulative[j];
    const double f = span > 0 ? (target - cumulative[j]) / span : 0.0;
    const double t = (static_cast<double>(j) + f) / samples;
    out.push_back({a.x + t * d.x, a.y + t * d.y});
  }
  return out;
}

// The boundary nodes of one loop, in order; the count is even so that the edges can be paired
// (the all-quad pass needs an even number of boundary edges).
std::vector<point> discretise_loop(const case_spec& c, const loop_spec& loop) {
  std::vector<point> nodes;
  if (loop.circle) {
    std::size_t n = static_cast<std::size_t>(std::lround(2.0 * PI * loop.radius / c.h));
    n = std::max<std::size_t>(8, n + n % 2);
    for (std::size_t k = 0; k < n; ++k) {
      double t = 2.0 * PI * static_cast<double>(k) / static_cast<double>(n);
      if (loop.clockwise) t = -t;
      nodes.push_back({loop.centre.x + loop.radius * std::cos(t), loop.centre.y + loop.radius * std::sin(t)});
    }
    return nodes;
  }
  const std::size_t corners = loop.corners.size();
  std::vector<std::vector<point>> sides;
  std::size_t total = 0;
  for (std::size_t i = 0; i < corners; ++i) {
    sides.push_back(cut_segment(c, loop.corners[i], loop.corners[(i + 1) % corners]));
    total += sides.back().size();
  }
  if (total % 2) {
    // One more piece on the side whose pieces are longest.
    std::size_t widest = 0;
    double widest_length = -1.0;
    for (std::size_t i = 0; i < corners; ++i) {
      const double l = brindor_bench::norm(brindor_bench::minus(loop.corners[(i + 1) % corners], loop.corners[i])) /
                       static_cast<double>(sides[i].size());
      if (l > widest_length) widest_length = l, widest = i;
    }
    const point a = loop.corners[widest], b = loop.corners[(widest + 1) % corners];
    const std::size_t n = sides[widest].size() + 1;
    sides[widest].clear();
    for (std::size_t k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / static_cast<double>(n);
      sides[widest].push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
  }
  for (const auto& s : sides) nodes.insert(nodes.end(), s.begin(), s.end());
  return nodes;
}

// Boundary of the case: all loops' nodes and their edges (each loop closed).
struct boundary {
  std::vector<point> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<point> holes;  // a point inside each hole (for Triangle)
};

boundary build_boundary(const case_spec& c) {
  boundary b;
  for (const loop_spec& loop : domain_loops(c.domain)) {
    const std::vector<point> nodes = discretise_loop(c, loop);
    const std::uint32_t first = static_cast<std::uint32_t>(b.nodes.size());
    const std::uint32_t n = static_cast<std::uint32_t>(nodes.size());
    for (std::uint32_t k = 0; k < n; ++k) b.edges.push_back({first + k, first + (k + 1) % n});
    b.nodes.insert(b.nodes.end(), nodes.begin(), nodes.end());
    if (loop.circle && loop.clockwise) b.holes.push_back(loop.centre);
  }
  return b;
}

// The nodes of the point-cloud case: an n x n grid of the unit square, each node moved by up
// to 0.4 of the spacing in x and y (a fixed pseudo-random sequence, MT19937 seeded with 1).
std::vector<point> point_cloud(std::uint32_t n) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> jitter(-0.4, 0.4);
  std::vector<point> nodes;
  nodes.reserve(static_cast<std::size_t>(n) * n);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < n; ++i) {
      const double dx = jitter(random), dy = jitter(random);
      nodes.push_back({(i + 0.5 + dx) / n, (j + 0.5 + dy) / n});
    }
  return nodes;
}

void set_metric_column(zorv::dense2D<double>& metrics, std::size_t j, const metric2& m) {
  metrics(0, j) = m.m11;
  metrics(1, j) = m.m12;
  metrics(2, j) = m.m22;
}

// The input record of a case and the settings of its pipeline.
void build_input(const case_spec& c, brindor::mesher::data_type& data, brindor::mesher::settings_type& s) {
  s.reset();
  if (c.pipeline == pipeline_kind::points) {
    const std::vector<point> nodes = point_cloud(c.grid_n);
    zorv::dense2D<double> pos(2, nodes.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      pos(0, j) = nodes[j].x;
      pos(1, j) = nodes[j].y;
    }
    data = brindor::mesher::data_type(pos, zorv::dense2D<std::uint32_t>());
    s.mode = 2;
    return;
  }
  const boundary b = build_boundary(c);
  std::vector<point> nodes = b.nodes;
  std::vector<std::uint32_t> background;  // 3 ids per triangle
  if (c.background) {
    const std::uint32_t first = static_cast<std::uint32_t>(nodes.size());
    const double lo = -LAYER_BG_MARGIN, span = 1.0 + 2.0 * LAYER_BG_MARGIN;
    for (int j = 0; j <= LAYER_BG_ROWS; ++j)
      for (int i = 0; i <= LAYER_BG_COLUMNS; ++i)
        nodes.push_back({lo + span * i / LAYER_BG_COLUMNS, lo + span * j / LAYER_BG_ROWS});
    auto id = [&](int i, int j) { return first + static_cast<std::uint32_t>(j * (LAYER_BG_COLUMNS + 1) + i); };
    for (int j = 0; j < LAYER_BG_ROWS; ++j)
      for (int i = 0; i < LAYER_BG_COLUMNS; ++i) {
        background.insert(background.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
        background.insert(background.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
      }
  }
  zorv::dense2D<double> pos(2, nodes.size());
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    pos(0, j) = nodes[j].x;
    pos(1, j) = nodes[j].y;
  }
  zorv::dense2D<std::uint32_t> connectB(2, b.edges.size());
  for (std::size_t j = 0; j < b.edges.size(); ++j) {
    connectB(0, j) = b.edges[j].first;
    connectB(1, j) = b.edges[j].second;
  }
  data = brindor::mesher::data_type(pos, connectB);
  if (c.field.given()) {
    zorv::dense2D<double> metrics(3, nodes.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) set_metric_column(metrics, j, c.field.at(nodes[j].x, nodes[j].y));
    data.metrics = metrics;
  }
  if (!background.empty()) {
    zorv::dense2D<std::uint32_t> bg(3, background.size() / 3);
    for (std::size_t k = 0; k < background.size(); ++k) bg(k % 3, k / 3) = background[k];
    data.background_mesh = bg;
  }

  s.mode = 0;
  s.structured_flag = c.pipeline == pipeline_kind::grid;
  if (c.pipeline == pipeline_kind::tri) {
    s.all_quad_flag = false;
    s.quad_weight = 0.0;
    s.optim_level = 0;  // no quad-side regularisation of the triangles: the triangle mesher alone
  }
  if (c.pipeline == pipeline_kind::qd) s.all_quad_flag = false;
  if (c.field.type == metric_field::kind::constant) {
    const metric2& m = c.field.value;
    s.uniform_metric = zorv::symmetric_fixed<double, 2>(m.m11, m.m12, m.m22);
  } else if (!c.field.given() && !c.boundary_sizes) {
    const double d = 1.0 / (c.h * c.h);
    s.uniform_metric = zorv::symmetric_fixed<double, 2>(d, 0.0, d);
  }
}

// The mesh of a finished run as plain lists; false when an id is out of range.
bool extract_mesh(const brindor::mesher::data_type& data, plain_mesh& mesh) {
  zorv::dense2D<double> pos;
  zorv::dense2D<std::uint32_t> q4, t3;
  data.extract(pos, q4, t3);
  mesh = plain_mesh();
  if (pos.rows() < 2) return q4.cols() == 0 && t3.cols() == 0;
  const std::size_t n = pos.cols();
  mesh.points.resize(n);
  for (std::size_t j = 0; j < n; ++j) mesh.points[j] = {pos(0, j), pos(1, j)};
  for (std::size_t j = 0; j < q4.cols(); ++j) {
    std::array<std::uint32_t, 4> q;
    for (std::size_t i = 0; i < 4; ++i) {
      q[i] = q4(i, j);
      if (q[i] >= n) return false;
    }
    mesh.quadrangles.push_back(q);
  }
  for (std::size_t j = 0; j < t3.cols(); ++j) {
    std::array<std::uint32_t, 3> t;
    for (std::size_t i = 0; i < 3; ++i) {
      t[i] = t3(i, j);
      if (t[i] >= n) return false;
    }
    mesh.triangles.push_back(t);
  }
  return true;
}

// ---- Peer inputs -------------------------------------------------------------------------

// Triangle's input: the boundary as a .poly file, or for the point-cloud case the nodes alone
// as a .node file.
bool write_triangle_input(const case_spec& c, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  if (c.pipeline == pipeline_kind::points) {
    const std::vector<point> nodes = point_cloud(c.grid_n);
    std::fprintf(f, "# %s: nodes of the brindor benchmark case, 1-based\n%zu 2 0 0\n", c.id().c_str(), nodes.size());
    for (std::size_t j = 0; j < nodes.size(); ++j) std::fprintf(f, "%zu %.17g %.17g\n", j + 1, nodes[j].x, nodes[j].y);
    return std::fclose(f) == 0;
  }
  const boundary b = build_boundary(c);
  std::fprintf(f, "# %s: boundary of the brindor benchmark case, 1-based\n", c.id().c_str());
  std::fprintf(f, "%zu 2 0 1\n", b.nodes.size());
  for (std::size_t j = 0; j < b.nodes.size(); ++j) std::fprintf(f, "%zu %.17g %.17g 1\n", j + 1, b.nodes[j].x, b.nodes[j].y);
  std::fprintf(f, "%zu 1\n", b.edges.size());
  for (std::size_t j = 0; j < b.edges.size(); ++j)
    std::fprintf(f, "%zu %u %u 1\n", j + 1, b.edges[j].first + 1, b.edges[j].second + 1);
  std::fprintf(f, "%zu\n", b.holes.size());
  for (std::size_t j = 0; j < b.holes.size(); ++j) std::fprintf(f, "%zu %.17g %.17g\n", j + 1, b.holes[j].x, b.holes[j].y);
  return std::fclose(f) == 0;
}

// Gmsh description of the domain: points with size h (the parameter "h", which -setnumber
// overrides), straight lines or circle arcs; the grid case as a transfinite surface; the
// anisotropic cases with a MathEvalAniso background field.
bool write_geo(const case_spec& c, const std::string& path) {
  std::ostringstream g;
  g.precision(17);
  g << "// " << c.id() << ": domain of the brindor benchmark case\n";
  g << "DefineConstant[ h = " << (c.h > 0 ? c.h : 1.0) << " ];\n";
  int point_id = 0, curve_id = 0;
  std::vector<int> loops;
  std::vector<std::pair<point, int>> centres;
  for (const loop_spec& loop : domain_loops(c.domain)) {
    std::vector<int> curves;
    if (loop.circle) {
      // Concentric circles share their centre point.
      int centre = 0;
      for (const auto& [p, id] : centres)
        if (p.x == loop.centre.x && p.y == loop.centre.y) centre = id;
      if (!centre) {
        centre = ++point_id;
        centres.push_back({loop.centre, centre});
        g << "Point(" << centre << ") = {" << loop.centre.x << ", " << loop.centre.y << ", 0, h};\n";
      }
      std::vector<int> quarter;
      for (int k = 0; k < 4; ++k) {
        const double t = (loop.clockwise ? -1.0 : 1.0) * PI / 2.0 * k;
        quarter.push_back(++point_id);
        g << "Point(" << point_id << ") = {" << loop.centre.x + loop.radius * std::cos(t) << ", "
          << loop.centre.y + loop.radius * std::sin(t) << ", 0, h};\n";
      }
      for (int k = 0; k < 4; ++k) {
        curves.push_back(++curve_id);
        g << "Circle(" << curve_id << ") = {" << quarter[k] << ", " << centre << ", " << quarter[(k + 1) % 4] << "};\n";
      }
    } else {
      std::vector<int> ids;
      for (const point& p : loop.corners) {
        ids.push_back(++point_id);
        g << "Point(" << point_id << ") = {" << p.x << ", " << p.y << ", 0, h};\n";
      }
      for (std::size_t k = 0; k < ids.size(); ++k) {
        curves.push_back(++curve_id);
        g << "Line(" << curve_id << ") = {" << ids[k] << ", " << ids[(k + 1) % ids.size()] << "};\n";
      }
    }
    loops.push_back(static_cast<int>(loops.size()) + 1);
    g << "Curve Loop(" << loops.back() << ") = {";
    for (std::size_t k = 0; k < curves.size(); ++k) g << (k ? ", " : "") << curves[k];
    g << "};\n";
  }
  g << "Plane Surface(1) = {";
  for (std::size_t k = 0; k < loops.size(); ++k) g << (k ? ", " : "") << loops[k];
  g << "};\n";
  if (c.pipeline == pipeline_kind::grid) {
    g << "Transfinite Curve{1:4} = " << c.grid_n + 1 << ";\nTransfinite Surface{1};\nRecombine Surface{1};\n";
  }
  if (c.field.given()) {
    g << "Field[1] = MathEvalAniso;\n";
    if (c.field.type == metric_field::kind::constant) {
      g << "Field[1].M11 = \"" << c.field.value.m11 << "\";\n";
      g << "Field[1].M12 = \"" << c.field.value.m12 << "\";\n";
      g << "Field[1].M22 = \"" << c.field.value.m22 << "\";\n";
    } else {
      g << "Field[1].M11 = \"" << 1.0 / (c.field.tangent * c.field.tangent) << "\";\n";
      g << "Field[1].M12 = \"0\";\n";
      g << "Field[1].M22 = \"1/((" << c.field.h0 << "+" << c.field.h1 - c.field.h0 << "*y)^2)\";\n";
    }
    g << "Field[1].M13 = \"0\";\nField[1].M23 = \"0\";\nField[1].M33 = \"1\";\n";
    g << "Background Field = 1;\nMesh.CharacteristicLengthExtendFromBoundary = 0;\n";
  }
  std::ofstream out(path);
  out << g.str();
  return static_cast<bool>(out);
}

// The peers run beside a case, by pipeline and size field.
std::string peer_list(const case_spec& c) {
  if (c.faces > 1) return "";  // a peer's run of one face is the one-face case's
  if (c.field.given()) return c.pipeline == pipeline_kind::tri ? "gmsh_bamg" : "gmsh_bamg_quad";
  switch (c.pipeline) {
    case pipeline_kind::tri: return "triangle,gmsh_del2d";
    case pipeline_kind::full: return "gmsh_delquad";
    case pipeline_kind::qd: return "triangle";
    case pipeline_kind::grid: return "gmsh_tfi";
    case pipeline_kind::points: return "triangle_points";
  }
  return "";
}

bool write_case_files(const case_spec& c, const std::string& dir) {
  const std::string base = dir + "/" + c.id();
  if (c.pipeline == pipeline_kind::points) {
    if (!write_triangle_input(c, base + ".node")) return false;
  } else if (!write_triangle_input(c, base + ".poly") || !write_geo(c, base + ".geo")) {
    return false;
  }
  std::ofstream out(base + ".case");
  out.precision(17);
  out << "id=" << c.id() << "\ncase=" << c.name << "\nsize=" << c.size << "\npipeline=" << pipeline_name(c.pipeline)
      << "\narea=" << domain_area(c.domain) << "\nnominal=" << std::llround(c.nominal_elements)
      << "\nmetric=" << c.field.text() << "\npeers=" << peer_list(c) << "\n";
  return static_cast<bool>(out);
}

// ---- Timing and report -------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB on Linux
}

// The status text of a run, without spaces: "ok" or "<code>:<NAME_WITH_UNDERSCORES>".
std::string status_text(std::int32_t code, const char* name) {
  if (code == 0) return "ok";
  std::string s = std::to_string(code) + ":" + name;
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

std::string join_counts(const std::size_t* v, std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) {
    if (k) s += ',';
    s += std::to_string(v[k]);
  }
  return s;
}

// Quality part of a RESULT line, shared in form with bench_mesh_quality.
std::string quality_fields(const brindor_bench::quality_summary& q) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "shape_avg=%.4f shape_min=%.4f shape_neg=%zu eta_avg=%.4f eta_min=%.4f eta_poor=%.5f "
                "len_mean=%.4f len_sd=%.4f len_in=%.4f",
                q.shape_avg, q.shape_min, q.shape_below, q.eta_avg, q.eta_min, q.eta_poor_share, q.length_mean,
                q.length_sd, q.length_in_share);
  return std::string(buf) + " shape_hist=" + join_counts(q.shape_hits.data(), q.shape_hits.size()) +
         " eta_hist=" + join_counts(q.eta_hits.data(), q.eta_hits.size());
}

struct options {
  bool quick = false;
  int reps = 0;  // 0: the default of the mode
  unsigned timeout = 0;
  bool fork_cases = true;
  std::vector<std::string> only;
  std::string write_domains;
  std::string results;
  bool list = false;
};

// A RESULT line goes to the results file when one is given, else to standard output.
void emit(const options& o, const std::string& line) {
  if (o.results.empty()) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  std::ofstream out(o.results, std::ios::app);
  out << line << "\n";
}

// The processor's count of instructions retired by this process in user space, where the
// kernel lets it be read (not in most virtual machines).
class instruction_counter {
 public:
  instruction_counter() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~instruction_counter() {
    if (fd_ >= 0) close(fd_);
  }
  instruction_counter(const instruction_counter&) = delete;
  instruction_counter& operator=(const instruction_counter&) = delete;
  bool available() const { return fd_ >= 0; }
  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  // Instructions since start(); 0 when not available.
  std::uint64_t stop() {
    if (fd_ < 0) return 0;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t count = 0;
    if (read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
  }

 private:
  int fd_ = -1;
};

// 64-bit FNV-1a over the mesh's coordinates (their bits) and element nodes.
std::uint64_t mesh_hash(const plain_mesh& mesh) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto bytes = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  };
  for (const point& p : mesh.points) bytes(&p, sizeof p);
  for (const auto& t : mesh.triangles) bytes(t.data(), sizeof t);
  for (const auto& q : mesh.quadrangles) bytes(q.data(), sizeof q);
  return h;
}

// Runs one case `reps` times and reports it; the exit status of the child.
int run_case(const case_spec& c, const options& o) {
  const int reps = o.reps > 0 ? o.reps : (o.quick ? 1 : DEFAULT_REPS);
  const double rss_start = peak_rss_bytes();
  std::vector<double> wall, lib_time, lib_speed;
  brindor::mesher::data_type kept;
  double peak = 0.0;
  instruction_counter counter;
  std::vector<double> instructions;
  brindor::insertion_statistics kernel;
  const int faces = std::max(1, c.faces);
  for (int r = 0; r < reps; ++r) {
    // A case of several faces meshes them one after the other; the figures are those of one
    // face: the times and instructions divided by the count, the mesh and kernel counts of
    // the last face.
    const auto t0 = std::chrono::steady_clock::now();
    brindor::mesher::data_type data;
    double face_instructions = 0.0, face_time = 0.0, face_speed = 0.0;
    for (int f = 0; f < faces; ++f) {
      data = brindor::mesher::data_type();
      brindor::mesher::settings_type s;
      build_input(c, data, s);
      const brindor::mesher mesher(s);
      brindor::thread_insertion_statistics() = brindor::insertion_statistics();
      counter.start();
      mesher.run(data);
      face_instructions += static_cast<double>(counter.stop());
      face_time += data.total_time;
      face_speed = data.speed;
    }
    instructions.push_back(face_instructions / faces);
    kernel = brindor::thread_insertion_statistics();
    const auto t1 = std::chrono::steady_clock::now();
    wall.push_back(std::chrono::duration<double>(t1 - t0).count() / faces);
    lib_time.push_back(face_time / faces);
    // The library's own timer counts milliseconds: over many faces, their total time.
    lib_speed.push_back(faces == 1 ? face_speed
                                   : face_time > 0 ? static_cast<double>(data.nefs) * faces / face_time : SPEED_INFINITE);
    if (r + 1 == reps) {
      peak = peak_rss_bytes();
      kept.shallow_copy(data);
    }
  }

  plain_mesh mesh;
  const bool ids_ok = extract_mesh(kept, mesh);
  const brindor_bench::quality_summary q = brindor_bench::grade_mesh(mesh, c.field);
  const double n = static_cast<double>(q.elements());
  const double t_wall = median(wall), t_lib = median(lib_time), speed = median(lib_speed);
  const double eps_wall = t_wall > 0 ? n / t_wall : 0.0;
  const double net_bytes = std::max(0.0, peak - rss_start);
  std::string status = ids_ok ? status_text(kept.error_code, kept.error_name) : "bad_element_ids";
  const std::string warning =
      kept.error_code == 0 ? status_text(kept.warning_code, kept.error_name) : std::to_string(kept.warning_code);

  char human[512];
  char speed_text[32];
  if (speed >= SPEED_INFINITE) {
    std::snprintf(speed_text, sizeof speed_text, "inf");
  } else {
    std::snprintf(speed_text, sizeof speed_text, "%.0f", speed);
  }
  std::snprintf(human, sizeof human,
                "%-18s brindor %-4s %9.0f el (%zu Q, %zu T)  %10s el/s lib  %10.0f el/s wall  %7.1f MB  %6.0f B/el"
                "  shape %.3f/%.3f  eta %.3f/%.3f  [%s]",
                c.id().c_str(), pipeline_name(c.pipeline), n, q.quadrangles, q.triangles, speed_text, eps_wall,
                peak / 1e6, n > 0 ? net_bytes / n : 0.0, q.shape_avg, q.shape_min, q.eta_avg, q.eta_min,
                status.c_str());
  std::printf("%s\n", human);
  std::printf("%-18s kernel: %llu insertions, cavity %.1f -> star %.1f triangles, %.1f in-circle tests "
              "(%.0f%% filtered), walk %.1f steps\n",
              c.id().c_str(), static_cast<unsigned long long>(kernel.insertions),
              kernel.insertions ? double(kernel.removed_triangles) / double(kernel.insertions) : 0.0,
              kernel.insertions ? double(kernel.created_triangles) / double(kernel.insertions) : 0.0,
              kernel.insertions ? double(kernel.incircle_tests) / double(kernel.insertions) : 0.0,
              kernel.incircle_tests ? 100.0 * double(kernel.filtered_tests) / double(kernel.incircle_tests) : 0.0,
              kernel.walks ? double(kernel.walk_steps) / double(kernel.walks) : 0.0);

  std::ostringstream line;
  line.precision(6);
  line << "RESULT id=" << c.id() << " case=" << c.name << " size=" << c.size << " mesher=brindor pipeline="
       << pipeline_name(c.pipeline) << " elements=" << q.elements() << " quads=" << q.quadrangles
       << " tris=" << q.triangles << " reps=" << reps << " t_int=" << t_lib << " t_wall=" << t_wall
       << " eps_int=" << (speed >= SPEED_INFINITE ? std::string("inf") : std::to_string(speed))
       << " eps_wall=" << eps_wall << " peak_mb=" << peak / 1e6
       << " bytes_el=" << (n > 0 ? net_bytes / n : 0.0) << " lib_qmin=" << kept.Qmin << " " << quality_fields(q)
       << " status=" << status << " warning=" << warning;
  const double ins = static_cast<double>(kernel.insertions);
  auto per = [](std::uint64_t a, double b) { return b > 0 ? static_cast<double>(a) / b : 0.0; };
  line << " insertions=" << kernel.insertions << " cavity=" << per(kernel.removed_triangles, ins)
       << " star=" << per(kernel.created_triangles, ins) << " incircle=" << per(kernel.incircle_tests, ins)
       << " filtered=" << per(kernel.filtered_tests, static_cast<double>(kernel.incircle_tests))
       << " walk=" << per(kernel.walk_steps, static_cast<double>(kernel.walks));
  if (counter.available() && n > 0) line << " instr_el=" << median(instructions) / n;
  char hash_text[24];
  std::snprintf(hash_text, sizeof hash_text, "%016llx", static_cast<unsigned long long>(mesh_hash(mesh)));
  line << " mesh_hash=" << hash_text;
  emit(o, line.str());
  std::fflush(stdout);  // the child leaves through _exit, which flushes nothing
  return 0;
}

// Runs the case in a child process and reports a failed child.
void run_case_isolated(const case_spec& c, const options& o) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("bench_mesh_cases: fork");
    return;
  }
  if (child == 0) {
    const unsigned timeout = o.timeout ? o.timeout : (o.quick ? QUICK_TIMEOUT_S : DEFAULT_TIMEOUT_S);
    alarm(timeout);
    std::fflush(stdout);
    _exit(run_case(c, o));
  }
  int st = 0;
  if (waitpid(child, &st, 0) < 0) {
    std::perror("bench_mesh_cases: waitpid");
    return;
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
  const std::string why = WIFSIGNALED(st) ? (WTERMSIG(st) == SIGALRM ? std::string("timeout")
                                                                        : "signal_" + std::to_string(WTERMSIG(st)))
                                          : "exit_" + std::to_string(WEXITSTATUS(st));
  std::printf("%-18s brindor %-4s FAILED (%s)\n", c.id().c_str(), pipeline_name(c.pipeline), why.c_str());
  emit(o, "RESULT id=" + c.id() + " case=" + c.name + " size=" + c.size + " mesher=brindor pipeline=" +
              pipeline_name(c.pipeline) + " elements=0 quads=0 tris=0 status=" + why);
}

constexpr const char* USAGE =
    "usage: bench_mesh_cases [options]\n"
    "  --quick               small sizes, 1 repetition\n"
    "  --reps N              repetitions per case (default 3, 1 with --quick)\n"
    "  --case NAME           run only this case (id like square_tri_1e5, or family like square_tri);\n"
    "                        may be repeated\n"
    "  --timeout S           seconds allowed per case (default 3600, 300 with --quick)\n"
    "  --no-fork             run the cases in this process (peak memory is then cumulative)\n"
    "  --results FILE        append the RESULT lines to FILE\n"
    "  --write-domains DIR   write <id>.poly, <id>.geo and <id>.case for every case, then stop\n"
    "  --list                list the cases and stop\n";

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--no-fork") {
      o.fork_cases = false;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--reps" && value(v)) {
      o.reps = std::atoi(v.c_str());
      if (o.reps < 1) return false;
    } else if (a == "--timeout" && value(v)) {
      o.timeout = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--case" && value(v)) {
      o.only.push_back(v);
    } else if (a == "--results" && value(v)) {
      o.results = v;
    } else if (a == "--write-domains" && value(v)) {
      o.write_domains = v;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  std::vector<case_spec> cases;
  for (const case_spec& c : all_cases(o.quick)) {
    if (!o.only.empty() && std::find_if(o.only.begin(), o.only.end(), [&](const std::string& s) {
                             return s == c.id() || s == c.name;
                           }) == o.only.end())
      continue;
    cases.push_back(c);
  }
  for (const std::string& name : o.only) {
    if (std::none_of(cases.begin(), cases.end(), [&](const case_spec& c) { return name == c.id() || name == c.name; })) {
      std::fprintf(stderr, "bench_mesh_cases: no case '%s' (see --list%s)\n", name.c_str(), o.quick ? " --quick" : "");
      return EXIT_USAGE;
    }
  }
  if (o.list) {
    for (const case_spec& c : cases)
      std::printf("%-18s %-4s nominal %.0f elements, peers %s\n", c.id().c_str(), pipeline_name(c.pipeline),
                  c.nominal_elements, peer_list(c).c_str());
    return 0;
  }
  if (!o.write_domains.empty()) {
    for (const case_spec& c : cases) {
      if (!write_case_files(c, o.write_domains)) {
        std::fprintf(stderr, "bench_mesh_cases: cannot write the files of %s in %s\n", c.id().c_str(),
                     o.write_domains.c_str());
        return 1;
      }
    }
    return 0;
  }
  for (const case_spec& c : cases) {
    if (o.fork_cases) {
      run_case_isolated(c, o);
    } else {
      run_case(c, o);
    }
  }
  return 0;
}
