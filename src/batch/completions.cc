/*
 * Builds the completion scripts for bash, zsh and fish as text, each in one pass over
 * option_specs(). An option's kind decides what is offered for its value: nothing, mode names,
 * directories or files. Bash gathers option names into groups that become patterns of one case
 * statement, while zsh and fish get one entry per option. The helpers above the three functions
 * flatten help texts and quote them, and since the shells quote differently, each script needs its
 * own escaping.
 */
#include "batch/completions.h"

#include "batch/options.h"

namespace k4z::batch {
namespace {

// Placed after '#' on a single line of each script, so it must not contain a line feed.
constexpr std::string_view GENERATED =
    "k4z-batch's options, written from the table behind k4z-batch --help.";

// An option's help on one line, which is what a completion menu shows.
std::string summary_of(const OptionSpec& spec) {
  std::string text(spec.help);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// The mode names separated by spaces, the form in which all three shells take a word list.
std::string mode_words() {
  std::string words;
  for (std::string_view mode : MODE_NAMES) words.append(words.empty() ? "" : " ").append(mode);
  return words;
}

// `text` inside single quotes for a POSIX shell.
std::string single_quoted(std::string_view text) {
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  return quoted.append("'");
}

// `text` for the description of zsh's _arguments, between brackets and inside single quotes.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Brackets end a description and colons separate the fields of a specification, so both need a
    // backslash, as does the backslash itself.
    if (c == '[' || c == ']' || c == ':' || c == '\\') out.push_back('\\');
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string bash_completion() {
  std::string words, numbers, directories, files, modes;
  for (const OptionSpec& spec : option_specs()) {
    words.append(words.empty() ? "" : " ");
    if (!spec.short_name.empty()) words.append(spec.short_name).append(" ");
    words.append(spec.long_name);
    // Joined with '|', both spellings form one case pattern, matched against the word before the
    // cursor.
    std::string names(spec.long_name);
    if (!spec.short_name.empty()) names.append("|").append(spec.short_name);
    switch (spec.kind) {
      case OptionValue::Number:
      case OptionValue::Shard: numbers.append(numbers.empty() ? "" : "|").append(names); break;
      case OptionValue::Directory:
        directories.append(directories.empty() ? "" : "|").append(names);
        break;
      case OptionValue::File:
      case OptionValue::Merge: files.append(files.empty() ? "" : "|").append(names); break;
      case OptionValue::Mode: modes.append(modes.empty() ? "" : "|").append(names); break;
      // No pattern is needed: the word after such an option completes like any other.
      case OptionValue::None: break;
    }
  }
  std::string text = "# bash completion for " + std::string(GENERATED) + "\n";
  // The loop comes first because after a "--" every word is an operand, even one that starts with
  // '-', so only file names are offered.
  text.append(
      "_k4z_batch() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
      "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "      return\n"
      "    fi\n"
      "  done\n"
      "  case $prev in\n");
  // Each group is pasted in as a case pattern, and bash rejects an empty one, so the table must
  // keep at least one option for each of these four groups.
  text.append("    " + modes + ") COMPREPLY=($(compgen -W '" + mode_words() +
              "' -- \"$cur\")); return ;;\n");
  text.append("    " + numbers + ") COMPREPLY=(); return ;;\n");
  text.append("    " + directories + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n");
  text.append("    " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n");
  text.append(
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n");
  text.append("    COMPREPLY=($(compgen -W " + single_quoted(words) + " -- \"$cur\"))\n");
  text.append(
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -o bashdefault -F _k4z_batch k4z-batch\n");
  return text;
}

std::string zsh_completion() {
  // The #compdef tag has to be on the first line, where zsh's completion system looks for it.
  std::string text = "#compdef k4z-batch\n# zsh completion for " + std::string(GENERATED) + "\n";
  // -s lets single-letter options be combined in one word, and -S stops offering options after
  // "--", which is why the table's "--" entry is skipped below.
  text.append("_arguments -s -S \\\n");
  for (const OptionSpec& spec : option_specs()) {
    if (spec.long_name == "--") continue;
    std::string value;
    switch (spec.kind) {
      case OptionValue::None: break;
      // The action after the second colon is a single space, so zsh shows the message but offers
      // no matches.
      case OptionValue::Number: value = ":number: "; break;
      case OptionValue::Shard: value = ":shard (K/N): "; break;
      case OptionValue::Mode: value = ":mode:(" + mode_words() + ')'; break;
      case OptionValue::Directory: value = ":directory:_files -/"; break;
      case OptionValue::File: value = ":file:_files"; break;
      case OptionValue::Merge: value = ":merged report:_files"; break;
    }
    std::string description = "[";
    description.append(zsh_description(summary_of(spec))).push_back(']');
    // Matters only in the branch for options with a short name, where '*' lets the option be
    // offered again after it has been used.
    bool repeated = spec.long_name == "--quiet";
    std::string long_form(spec.long_name);
    std::string short_form(spec.short_name);
    if (!spec.value.empty()) {
      // With "=" the long form takes its value after an equals sign or as the next word; with "+"
      // the short form takes it attached or as the next word.
      long_form.append("=");
      short_form.append(short_form.empty() ? "" : "+");
    }
    text.append("  ");
    if (spec.short_name.empty()) {
      text.append("'").append(long_form);
    } else {
      if (repeated) {
        text.append("'*'");
      } else {
        // The list in parentheses stops both spellings from being offered once either is used.
        // With -x, --example and a value, the entry begins '(-x --example)'{-x+,--example=}'[ and
        // the unquoted braces expand it into two specifications with the same ending.
        text.append("'(").append(spec.short_name).append(" ").append(spec.long_name).append(")'");
      }
      text.append("{").append(short_form).append(",").append(long_form).append("}'");
    }
    text.append(description).append(value).append("' \\\n");
  }
  // Every line before this ends in a backslash, so this one, without it, closes the _arguments
  // command.
  text.append("  '*:bundle or directory:_files'\n");
  return text;
}

std::string fish_completion() {
  std::string text = "# fish completion for " + std::string(GENERATED) + "\n";
  for (const OptionSpec& spec : option_specs()) {
    if (spec.long_name == "--") continue;
    text.append("complete -c k4z-batch");
    // fish wants names without dashes, so one is cut from the short name and two from the long
    // one; the table must spell them that way.
    if (!spec.short_name.empty()) text.append(" -s ").append(spec.short_name.substr(1));
    text.append(" -l ").append(spec.long_name.substr(2));
    switch (spec.kind) {
      case OptionValue::None: break;
      case OptionValue::Number:
      // -x requires a value and turns off file names, while -r -F below requires one and keeps
      // file names on.
      case OptionValue::Shard: text.append(" -x"); break;
      case OptionValue::Mode: text.append(" -x -a " + single_quoted(mode_words())); break;
      case OptionValue::Directory: text.append(" -x -a '(__fish_complete_directories)'"); break;
      case OptionValue::File:
      case OptionValue::Merge: text.append(" -r -F"); break;
    }
    std::string description(summary_of(spec));
    std::string escaped;
    for (char c : description) {
      // Inside single quotes fish accepts \' and \\, unlike a POSIX shell, so single_quoted()
      // would not suit a help text here.
      if (c == '\'' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    text.append(" -d '").append(escaped).append("'\n");
  }
  return text;
}

}  // namespace k4z::batch
