// Element kinds of the meshes and the sentinels of their connectivity and colours.
//
// `durev::face_mix` is an element of the mixed mesh: four corner slots, a fourth corner of
// NO_NODE marking a triangle. `durev::faceT3` is an element of a triangle mesh: three
// corners. The measures are templates over these kinds.
#pragma once

#include <cstdint>

namespace durev {

// Node id "none": the fourth corner of a triangle in a four-row connectivity, a missing
// neighbour, an unknown element.
inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;
// Colour of a removed element (a free slot of the element table).
inline constexpr std::uint32_t REMOVED_COLOR = 0xFFFFFFFEu;
// Colour of an element outside every sub-domain (the enclosing box region, holes).
inline constexpr std::uint32_t NO_SUBDOMAIN = 0xFFFFFFFFu;

// A colour below REMOVED_COLOR marks a live element of a sub-domain.
constexpr bool is_live_color(std::uint32_t c) noexcept { return c < REMOVED_COLOR; }

// Element of the mixed quadrangle-and-triangle mesh.
struct face_mix {
  static constexpr unsigned max_corners = 4;  // corner slots (rows of the connectivity)
  // Corners actually used by the element with these ids: 3 when the fourth is NO_NODE.
  static constexpr unsigned corners(const std::uint32_t* ids) noexcept {
    return ids[3] == NO_NODE ? 3u : 4u;
  }
};

// Element of a triangle mesh.
struct faceT3 {
  static constexpr unsigned max_corners = 3;
  static constexpr unsigned corners(const std::uint32_t*) noexcept { return 3u; }
};

}  // namespace durev
