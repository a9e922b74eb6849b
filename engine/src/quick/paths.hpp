#pragma once

// Which ways through the engine a line may take. The engine always tries its quick paths first;
// the tests also run the general path alone over the same lines, which shows that the quick
// paths change no byte of any answer.

namespace engine {

enum class Paths { quick_first, general_only };

}  // namespace engine
