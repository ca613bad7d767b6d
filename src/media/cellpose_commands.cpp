#include "media/cellpose_commands.hpp"

namespace quorvel::media {

void bind_cellpose_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::media
