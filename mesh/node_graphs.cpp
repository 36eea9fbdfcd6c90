// Compressed row graph builders and id compression (see node_graphs.h).
//
// The transpose counts into the offsets shifted by two and then fills through the offsets
// shifted by one, so that after the fill the offsets are exact without a cursor array.
// The adjacency uses the marker trick: marker[j] = i while node i is being expanded, so each
// neighbour is counted once per node in two passes without sorting.
#include "mesh/node_graphs.h"

#include <cassert>
#include <cstddef>
#include <limits>

#include "mesh/append_helpers.h"

namespace brindor {

namespace {

constexpr unsigned NONE = 0xFFFFFFFFu;

// Empties an output vector. Storage shared with another holder (for example values that
// viewed a connectivity matrix) is let go, so that filling the output never writes into it.
void empty_output(zorv::dense1D<unsigned>& v) {
  if (v.use_count() > 1)
    v.clear_hard();
  else
    v.clear();
}

// The offsets (0): a graph without any value.
int single_zero_offset(zorv::dense1D<unsigned>& offsets) {
  if (!offsets.resize(1, 0u)) return GRAPH_OUT_OF_MEMORY;
  return GRAPH_OK;
}

}  // namespace

int connectivity_to_graph(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& offsets,
                          zorv::dense1D<unsigned>& values) {
  empty_output(offsets);
  empty_output(values);
  if (connectivity.empty()) return GRAPH_OK;
  const std::size_t rows = connectivity.rows();
  const std::size_t cols = connectivity.cols();
  // Offsets are 32-bit: a table whose entry count does not fit cannot be represented.
  if (cols >= NONE || rows * cols >= NONE) return GRAPH_OUT_OF_MEMORY;
  if (!offsets.resize(cols + 1)) return GRAPH_OUT_OF_MEMORY;
  unsigned* off = offsets.data();
  for (std::size_t e = 0; e <= cols; ++e) off[e] = static_cast<unsigned>(rows * e);
  if (connectivity.ld() == rows) {
    values = connectivity.as_vector();
    return GRAPH_OK;
  }
  if (!values.resize(rows * cols)) {
    offsets.clear();
    return GRAPH_OUT_OF_MEMORY;
  }
  unsigned* out = values.data();
  for (std::size_t e = 0; e < cols; ++e) {
    const unsigned* c = connectivity.col(e);
    for (std::size_t k = 0; k < rows; ++k) out[rows * e + k] = c[k];
  }
  return GRAPH_OK;
}

int transpose_graph(const zorv::dense1D<unsigned>& offsets, const zorv::dense1D<unsigned>& values,
                    zorv::dense1D<unsigned>& out_offsets, zorv::dense1D<unsigned>& out_values, bool clear_all) {
  (void)clear_all;  // every caller asks for counts from 0, which is what is always done
  empty_output(out_offsets);
  empty_output(out_values);
  if (offsets.size() < 2) return single_zero_offset(out_offsets);
  const std::size_t m = offsets.size() - 1;
  const unsigned* off = offsets.data();
  const unsigned* val = values.data();
  assert(off[m] <= values.size());

  unsigned lo = NONE;
  unsigned hi = 0;
  if (off[m] > off[0]) id_range(values.sub_vector(off[0], off[m] - off[0]), lo, hi);
  if (lo == NONE) return single_zero_offset(out_offsets);

  // Targets 0 .. hi: hi + 2 offsets. Counts go to entry t + 2, so that after the prefix sum
  // entry t + 1 is where target t begins.
  const std::size_t n_out = std::size_t(hi) + 2;
  if (!out_offsets.resize(n_out, 0u)) return GRAPH_OUT_OF_MEMORY;
  unsigned* o = out_offsets.data();
  std::size_t total = 0;
  for (unsigned k = off[0]; k < off[m]; ++k) {
    const unsigned t = val[k];
    if (t == NONE) continue;
    ++total;
    if (std::size_t(t) + 2 < n_out) ++o[t + 2];
  }
  for (std::size_t k = 1; k < n_out; ++k) o[k] += o[k - 1];
  if (!out_values.resize(total)) {
    out_offsets.clear();
    return GRAPH_OUT_OF_MEMORY;
  }
  unsigned* ov = out_values.data();
  for (std::size_t i = 0; i < m; ++i) {
    for (unsigned k = off[i]; k < off[i + 1]; ++k) {
      const unsigned t = val[k];
      if (t == NONE) continue;
      ov[o[t + 1]++] = static_cast<unsigned>(i);
    }
  }
  return GRAPH_OK;
}

int adjacency_graph(const zorv::dense1D<unsigned>& e2n_offsets, const zorv::dense1D<unsigned>& e2n_values,
                    const zorv::dense1D<unsigned>& n2e_offsets, const zorv::dense1D<unsigned>& n2e_values,
                    zorv::dense1D<unsigned>& out_offsets, zorv::dense1D<unsigned>& out_values) {
  empty_output(out_offsets);
  empty_output(out_values);
  if (e2n_values.empty()) return single_zero_offset(out_offsets);
  const std::size_t n_nodes = n2e_offsets.size() == 0 ? 0 : n2e_offsets.size() - 1;
  const std::size_t n_elements = e2n_offsets.size() == 0 ? 0 : e2n_offsets.size() - 1;

  zorv::dense1D<unsigned> marker;
  if (!marker.resize(n_nodes, NONE) || !out_offsets.resize(n_nodes + 1, 0u)) {
    out_offsets.clear();
    return GRAPH_OUT_OF_MEMORY;
  }
  const unsigned* eo = e2n_offsets.data();
  const unsigned* ev = e2n_values.data();
  const unsigned* no = n2e_offsets.data();
  const unsigned* nv = n2e_values.data();
  unsigned* mark = marker.data();

  // Pass 1 counts (write = nullptr), pass 2 writes the neighbours in the order met.
  auto expand = [&](unsigned* write) {
    std::size_t count = 0;
    unsigned* out_off = out_offsets.data();
    for (std::size_t i = 0; i < n_nodes; ++i) {
      const unsigned node = static_cast<unsigned>(i);
      mark[i] = node;  // a node is not its own neighbour
      for (unsigned a = no[i]; a < no[i + 1]; ++a) {
        const unsigned e = nv[a];
        assert(e < n_elements);
        if (e >= n_elements) continue;
        for (unsigned b = eo[e]; b < eo[e + 1]; ++b) {
          const unsigned j = ev[b];
          if (j == NONE) continue;
          assert(j < n_nodes);
          if (j >= n_nodes || mark[j] == node) continue;
          mark[j] = node;
          if (write) write[count] = j;
          ++count;
        }
      }
      if (!write) out_off[i + 1] = static_cast<unsigned>(count);
    }
    return count;
  };

  const std::size_t total = expand(nullptr);
  if (!out_values.resize(total)) {
    out_offsets.clear();
    return GRAPH_OUT_OF_MEMORY;
  }
  marker = NONE;
  expand(out_values.data());
  return GRAPH_OK;
}

int node_graph_of_elements(const zorv::dense1D<unsigned>& element_offsets,
                           const zorv::dense1D<unsigned>& element_values, zorv::dense1D<unsigned>& node_offsets,
                           zorv::dense1D<unsigned>& node_values) {
  zorv::dense1D<unsigned> n2e_offsets;
  zorv::dense1D<unsigned> n2e_values;
  const int r = transpose_graph(element_offsets, element_values, n2e_offsets, n2e_values, true);
  if (r < 0) return r;
  return adjacency_graph(element_offsets, element_values, n2e_offsets, n2e_values, node_offsets, node_values);
}

int build_node_graph(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& node_offsets,
                     zorv::dense1D<unsigned>& node_values) {
  zorv::dense1D<unsigned> e2n_offsets;
  zorv::dense1D<unsigned> e2n_values;
  const int r = connectivity_to_graph(connectivity, e2n_offsets, e2n_values);
  if (r < 0) return r;
  return node_graph_of_elements(e2n_offsets, e2n_values, node_offsets, node_values);
}

int compress_indices(zorv::dense1D<unsigned>& ids, zorv::dense1D<unsigned>& new_to_old,
                     zorv::dense1D<unsigned>& map, bool reset_all) {
  empty_output(new_to_old);
  empty_output(map);
  if (ids.empty()) return GRAPH_OK;
  const unsigned largest = max_valid_id(ids);
  // new_to_old can hold at most one entry per listed id: reserving that much up front means
  // no distinct id can be lost to a failed growth below.
  if (!map.resize(std::size_t(largest) + 1, reset_all ? NONE : 0u) || !new_to_old.reserve(ids.size()))
    return GRAPH_OUT_OF_MEMORY;
  unsigned* list = ids.data();
  unsigned* m = map.data();
  const std::size_t n = ids.size();
  if (!reset_all) {
    for (std::size_t i = 0; i < n; ++i)
      if (list[i] != NONE) m[list[i]] = NONE;
  }
  unsigned k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = list[i];
    if (x == NONE) continue;
    if (m[x] == NONE) {
      new_to_old.push_back(x);
      m[x] = k++;
    }
    list[i] = m[x];
  }
  return new_to_old.size() == k ? GRAPH_OK : GRAPH_OUT_OF_MEMORY;
}

}  // namespace brindor
