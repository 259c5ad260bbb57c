// Shell completions for k4z-batch, written from its table of options (option_specs()), so that
// they offer exactly the options that --help lists.
#pragma once

#include <string>

namespace k4z::batch {

std::string bash_completion();
std::string zsh_completion();
std::string fish_completion();

}  // namespace k4z::batch
