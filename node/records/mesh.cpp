/*
 * Converts mesh items and their fragments to and from compact JSON; a TipBeacon has no named
 * writer here and goes out as one alternative of MeshPayload.
 */
#include "node/records/mesh.hpp"

namespace corvane {

ZPHR_JSON_COMPILE(Frame);
ZPHR_JSON_COMPILE(TipBeacon);
ZPHR_JSON_COMPILE(MeshPayload);

void write_mesh_payload_json(const MeshPayload& payload, std::string& out) {
  json::write_compact(payload, out);
}
Result<MeshPayload> read_mesh_payload_json(std::string_view bytes) {
  return json::from_json<MeshPayload>(bytes);
}
void write_frame_json(const Frame& frame, std::string& out) {
  json::write_compact(frame, out);
}
Result<Frame> read_frame_json(std::string_view content) {
  return json::from_json<Frame>(content);
}

}  // namespace corvane
