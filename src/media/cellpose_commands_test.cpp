#include "media/cellpose_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "lib/dispatcher.hpp"
#include "testing/command_rig.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;

// A stand-in for "python -m cellpose" that writes a 10 × 7 label mask with
// two cells: label 2 at x 3..7, y 0..1 and label 1 at x 1..2, y 4..5.
const char* const STAND_IN = R"PY(#!/usr/bin/python3
import os, struct, sys, zlib
args = sys.argv[1:]
savedir = args[args.index('--savedir') + 1]
label = lambda x, y: 2 if (y <= 1 and 3 <= x <= 7) else (1 if (4 <= y <= 5 and 1 <= x <= 2) else 0)
rows = b''.join(b'\0' + bytes(label(x, y) for x in range(10)) for y in range(7))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
with open(os.path.join(savedir, 'imagen_cp_masks.png'), 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 10, 7, 8, 0, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)PY";


TEST(CellposeCommands, SegmentAnswersItsKeysInTheirOwnOrder) {
  testing::TempDir dir;
  fs::path python = dir / "python";
  testing::write_text(python, STAND_IN);
  fs::permissions(python, fs::perms::owner_all);

  testing::CommandRig rig(bind_cellpose_commands, 1, 2);
  auto& dispatcher = rig.dispatcher;

  std::promise<Outcome> done;
  auto answer = done.get_future();
  ASSERT_TRUE(dispatcher.dispatch_command(
      Call::bytes("cellpose_segment", Bytes{'P', 'N', 'G'}, {{"x-python", python.string()}}),
      [&done](Outcome o) { done.set_value(std::move(o)); }));
  Outcome outcome = answer.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The text the bridge sends to the page is the value's own dump: x, y, w,
  // h, area for each cell; width, height, cells for the whole.
  const auto* ordered = std::get_if<OrderedJson>(&*outcome);
  ASSERT_NE(ordered, nullptr) << "the answer lost its key order";
  EXPECT_EQ(ordered->dump(),
            R"({"width":10,"height":7,"cells":[{"x":3,"y":0,"w":5,"h":2,"area":10},)"
            R"({"x":1,"y":4,"w":2,"h":2,"area":4}]})");
  rig.runtime.shutdown();
}

}  // namespace
}  // namespace quorvel::media
