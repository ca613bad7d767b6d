#include "media/cellpose_commands.hpp"

#include "lib/args.hpp"
#include "media/cellpose_runner.hpp"
#include "media/request.hpp"

namespace quorvel::media {

namespace {

// The answer of a segmentation: {width, height, cells: [{x, y, w, h, area}]}
// with the keys in that order, as readers of the answer expect it.
OrderedJson segmentation_answer(const Segmentation& segmentation) {
  OrderedJson cells = OrderedJson::array();
  for (const CellBox& c : segmentation.cells) {
    OrderedJson cell = OrderedJson::object();
    cell["x"] = c.x;
    cell["y"] = c.y;
    cell["w"] = c.w;
    cell["h"] = c.h;
    cell["area"] = c.area;
    cells.push_back(std::move(cell));
  }
  OrderedJson answer = OrderedJson::object();
  answer["width"] = segmentation.width;
  answer["height"] = segmentation.height;
  answer["cells"] = std::move(cells);
  return answer;
}

}  // namespace

void bind_cellpose_commands(Handlers& handlers, Services& services) {
  Runtime& runtime = services.runtime;

  // Child processes are waited for on the blocking pool, never on a worker.
  handlers["cellpose_check"] = [&runtime](Call call, Reply reply) {
    auto python = Args(call).text("python");
    if (!python) return reply(python.failure());
    runtime.spawn_blocking([python = *python, reply = std::move(reply)] {
      Result<std::string> version = cellpose_check(python);
      if (!version) return reply(version.failure());
      reply(Answer{Json(*version)});
    });
  };

  handlers["cellpose_segment"] = [&runtime](Call call, Reply reply) {
    auto image = body(call);
    if (!image) return reply(image.failure());
    SegmentSettings settings = segment_settings(header(call, "x-python"), header(call, "x-model"),
                                                header(call, "x-diameter"), header(call, "x-gpu"));
    runtime.spawn_blocking([call = std::move(call), settings, reply = std::move(reply)] {
      Result<Segmentation> result = cellpose_segment(call.body, settings);
      if (!result) return reply(result.failure());
      reply(Answer{std::in_place_type<OrderedJson>, segmentation_answer(*result)});
    });
  };
}

}  // namespace quorvel::media
