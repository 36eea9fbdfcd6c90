// Compressed row graphs built from element connectivity: element-to-node, node-to-element
// and node-to-node adjacency, and the compression of an id list to consecutive ids.
//
// A graph of m sources is an offsets vector of m + 1 entries (offsets[0] = 0) and a values
// vector; the targets of source i are values[offsets[i]] .. values[offsets[i+1] - 1], in that
// order. Every builder makes two passes (count, then fill), so each output is allocated
// once, and returns 0, or -199 when memory runs out (the outputs are then empty or partial).
// Orders are fixed by the input alone: node lists come out in increasing source order and
// neighbours in the order the elements and their nodes are met.
#pragma once

#include <cstdint>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Compressed row graph (element-to-node, node-to-element or node-to-node).
struct csr_graph {
  zorv::dense1D<unsigned> offsets;  // source count + 1 entries, offsets[0] = 0
  zorv::dense1D<unsigned> values;   // targets, source after source

  // Number of sources (0 for an empty offsets vector).
  std::uint32_t source_count() const noexcept {
    return offsets.size() == 0 ? 0 : static_cast<std::uint32_t>(offsets.size() - 1);
  }
};

// Status returned by the graph builders.
inline constexpr int GRAPH_OK = 0;
inline constexpr int GRAPH_OUT_OF_MEMORY = -199;

// Element-to-node graph of an r x E connectivity: offsets (0, r, 2r, .., E r) and the
// entries column by column. When the columns are contiguous (ld = r) the values are a view
// of the connectivity storage (read them only); otherwise a compact copy. All-ones ids (a
// triangle's fourth id) stay in the values. An empty matrix gives empty outputs.
int connectivity_to_graph(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& offsets,
                          zorv::dense1D<unsigned>& values);

// Transpose of a graph of m sources: the targets t = 0 .. max (max the largest target other
// than all ones) get max + 2 offsets, and each target lists its sources in increasing order.
// Fewer than two offsets, or no valid target, give the offsets (0) and no values.
// `clear_all` is kept for the callers, which all set it; the counts always start from 0.
int transpose_graph(const zorv::dense1D<unsigned>& offsets, const zorv::dense1D<unsigned>& values,
                    zorv::dense1D<unsigned>& out_offsets, zorv::dense1D<unsigned>& out_values,
                    bool clear_all = true);

// Node-to-node graph from the element-to-node graph (e2n) and its transpose (n2e) over N
// nodes: for node i, the nodes of its elements (n2e order, then e2n order), each once and
// never i itself; all-ones ids are skipped. No e2n values give the offsets (0).
int adjacency_graph(const zorv::dense1D<unsigned>& e2n_offsets, const zorv::dense1D<unsigned>& e2n_values,
                    const zorv::dense1D<unsigned>& n2e_offsets, const zorv::dense1D<unsigned>& n2e_values,
                    zorv::dense1D<unsigned>& out_offsets, zorv::dense1D<unsigned>& out_values);

// transpose_graph of the element graph, then adjacency_graph.
int node_graph_of_elements(const zorv::dense1D<unsigned>& element_offsets,
                           const zorv::dense1D<unsigned>& element_values, zorv::dense1D<unsigned>& node_offsets,
                           zorv::dense1D<unsigned>& node_values);

// connectivity_to_graph, transpose_graph, adjacency_graph; stops at the first failure.
int build_node_graph(const zorv::dense2D<unsigned>& connectivity, zorv::dense1D<unsigned>& node_offsets,
                     zorv::dense1D<unsigned>& node_values);
inline int build_node_graph(const zorv::dense2D<unsigned>& connectivity, csr_graph& graph) {
  return build_node_graph(connectivity, graph.offsets, graph.values);
}

// Renumbers the ids of `ids` in place to 0 .. k-1 in first-seen order (all-ones entries stay).
// new_to_old receives the k distinct old ids in that order; map[old] = new id, sized to the
// largest valid id + 1, all ones at the ids not listed when `reset_all` is set (otherwise
// those entries are 0 and only the listed ids start as all ones).
int compress_indices(zorv::dense1D<unsigned>& ids, zorv::dense1D<unsigned>& new_to_old,
                     zorv::dense1D<unsigned>& map, bool reset_all);

}  // namespace brindor
