#include "media/cellpose_commands.hpp"

#include "lib/args.hpp"
#include "media/cellpose_runner.hpp"
#include "media/request.hpp"

namespace quorvel::media {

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
      reply(Answer{result->to_json()});
    });
  };
}

}  // namespace quorvel::media
