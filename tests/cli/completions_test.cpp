// The completion scripts, checked by the shells themselves: each script the
// executable prints is loaded by the real shell, which is then asked what
// completing a command line offers. Typed words that would run a command if
// anything evaluated them must leave no trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/run_exe.hpp"
#include "support/scratch.hpp"

namespace morvel::test {
namespace {

const std::set<std::string> ROOT_WORDS = {"install", "uninstall", "toolchain", "default", "show", "update",
                                          "check", "target", "component", "override", "run", "which",
                                          "doc", "self", "set", "completions", "help"};
const std::set<std::string> TOOLCHAIN_WORDS = {"list", "install", "uninstall", "link", "help"};

class Completions : public testing::Test {
 protected:
  ScratchDir home;

  RunResult morvel(std::vector<std::string> args) {
    RunOptions opts;
    opts.args = std::move(args);
    opts.env = {{"HOME", home.path().string()},
                {"MORVEL_HOME", (home / "morvel").string()},
                {"BROLLO_HOME", (home / "brollo").string()}};
    opts.cwd = home.path();
    return run_morvel("morvel", opts);
  }

  // The script for `shell`, saved as `file` in the scratch folder.
  std::filesystem::path script(const std::string& shell, const std::string& file) {
    auto r = morvel({"completions", shell});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::filesystem::create_directories((home / file).parent_path());
    std::ofstream(home / file) << r.out;
    return home / file;
  }

  RunResult shell(const std::string& program, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt) {
    RunOptions opts;
    opts.args = std::move(args);
    opts.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
    opts.cwd = home.path();
    opts.stdin_data = std::move(input);
    return run_program(program, opts);
  }

  static std::set<std::string> words(const std::string& text, char stop = '\t') {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      line = line.substr(0, line.find(stop));
      if (!line.empty()) out.insert(line);
    }
    return out;
  }

  // The marker that a command in a typed word would create.
  std::filesystem::path marker() const { return home / "ran"; }
  std::string run_marker() const { return fmt::format("$(touch {})", marker().string()); }
};

TEST_F(Completions, Bash) {
  auto file = script("bash", "morvel.bash");
  auto complete = [&](std::vector<std::string> line) {
    std::vector<std::string> args{
        "-c",
        fmt::format("source {}; COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 )); _morvel; "
                    "complete -p morvel; printf '%s\\n' \"${{COMPREPLY[@]}}\"",
                    file.string()),
        "bash"};
    args.insert(args.end(), line.begin(), line.end());
    auto r = shell("/bin/bash", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("complete -F _morvel morvel"), std::string::npos) << r.out;
    auto w = words(r.out);
    w.erase("complete -F _morvel morvel");
    return w;
  };
  EXPECT_EQ(complete({"morvel", ""}), ROOT_WORDS);
  EXPECT_EQ(complete({"morvel", "toolchain", ""}), TOOLCHAIN_WORDS);
  EXPECT_EQ(complete({"morvel", "+nightly", "toolchain", "up", "--profile", ""}),
            (std::set<std::string>{"minimal", "default", "complete"}));
  EXPECT_EQ(complete({"morvel", "completions", "bash", ""}), (std::set<std::string>{"morvel", "brollo"}));
  EXPECT_EQ(complete({"morvel", "doc", "--proc"}), (std::set<std::string>{"--proc_macro"}));
  // Short options are offered beside the long ones.
  EXPECT_EQ(complete({"morvel", "-"}),
            (std::set<std::string>{"-v", "--verbose", "-q", "--quiet", "-h", "--help", "-V", "--version"}));
  auto install_options = complete({"morvel", "toolchain", "install", "-"});
  for (const char* flag : {"-c", "--component", "-t", "--target", "--profile"})
    EXPECT_TRUE(install_options.contains(flag)) << flag;
  // The word after an option that takes a value is that value, not the
  // command's first word: the command is still to come.
  EXPECT_TRUE(complete({"morvel", "which", "--toolchain", "stable", "bas"}).contains("bash"));
  EXPECT_EQ(complete({"morvel", "which", "zezid", "bas"}), std::set<std::string>{});
  // A flag that takes no value skips nothing: the next word is the toolchain.
  EXPECT_TRUE(complete({"morvel", "run", "--install", "stable", "bas"}).contains("bash"));
  EXPECT_EQ(complete({"morvel", run_marker(), "`touch " + marker().string() + "`", "$(id)", ""}), ROOT_WORDS);
  EXPECT_EQ(complete({"morvel", "toolchain", "$(touch " + marker().string() + ")"}), std::set<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// zsh completes only inside its line editor: a zsh started on a pseudo
// terminal (zpty) loads the file through compinit and is sent the line and
// a TAB; a wrapper around compadd prints what the completion offers, and
// the next line is sent only once the completion has ended (zsh drops a
// completion when keys are waiting). TAB is bound to plain completion: zsh's default binding, expand-or-complete,
// expands the word under the cursor (running a command substitution in it)
// before any completion function is called, whatever the script.
constexpr std::string_view ZSH_DRIVER = R"(
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a __hits
  builtin compadd -A __hits "$@"
  local ret=$?
  (( $#__hits )) && print -l -- "<"HIT">"${^__hits}
  return $ret
}'
zpty -w z 'done-complete () { zle complete-word; print "<"DONE">" }; zle -N done-complete'
zpty -w z 'zstyle ":completion:*" list-prompt ""; zstyle ":completion:*" menu no; bindkey "^I" done-complete; print "<"READY">"'
local ready line
local -a out
zpty -r -m z ready '*<READY>*'
for request in ${@[2,-1]}; do
  zpty -w -n z "$request"$'\t'
  out=()
  while zpty -r z line; do
    [[ $line == *'<DONE>'* ]] && break
    [[ $line == *'<HIT>'* ]] && out+=("${${line##*<HIT>}%%$'\r'*}")
  done
  print -l -- $out '<NEXT>'
  zpty -w z $'\C-u print "<"END">"'
  zpty -r -m z ready '*<END>*'
done
zpty -d z
)";

TEST_F(Completions, Zsh) {
  auto file = script("zsh", "functions/_morvel");
  std::ofstream(home / "driver.zsh") << ZSH_DRIVER;
  std::string text = morvel({"completions", "zsh"}).out;
  EXPECT_TRUE(text.starts_with("#compdef morvel\n")) << text.substr(0, 40);
  // One zsh session answers every line; "<NEXT>" ends each answer.
  std::vector<std::string> lines = {"morvel ", "morvel toolchain ", "morvel set profile ",
                                    "morvel toolchain " + run_marker() + " ", "morvel toolchain " + run_marker()};
  std::vector<std::string> args{"-f", (home / "driver.zsh").string(), file.parent_path().string()};
  args.insert(args.end(), lines.begin(), lines.end());
  auto r = shell("/usr/bin/zsh", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::set<std::string>> answers(1);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line == "<NEXT>") answers.emplace_back();
    else if (!line.empty()) answers.back().insert(line);
  }
  ASSERT_EQ(answers.size(), lines.size() + 1) << r.out;
  EXPECT_EQ(answers[0], ROOT_WORDS);
  EXPECT_EQ(answers[1], TOOLCHAIN_WORDS);
  EXPECT_EQ(answers[2], (std::set<std::string>{"minimal", "default", "complete"}));
  // The typed word takes the place of a subcommand: nothing to offer after
  // it, and nothing of it run, neither there nor as the word completed.
  EXPECT_EQ(answers[3], std::set<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(Completions, Fish) {
  auto file = script("fish", "morvel.fish");
  auto complete = [&](const std::string& line) {
    auto r = shell("/usr/bin/fish",
                   {"--no-config", "-c", fmt::format("source {}; complete -C $argv[1]", file.string()), line});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return words(r.out);
  };
  EXPECT_EQ(complete("morvel "), ROOT_WORDS);
  EXPECT_EQ(complete("morvel toolchain "), TOOLCHAIN_WORDS);
  EXPECT_EQ(complete("morvel self uninstall --no"), (std::set<std::string>{"--no-modify-path"}));
  // Each positional's values in their own place, as bash and zsh offer them.
  EXPECT_EQ(complete("morvel completions "), (std::set<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  EXPECT_EQ(complete("morvel completions zsh "), (std::set<std::string>{"morvel", "brollo"}));
  EXPECT_EQ(complete("morvel completions zsh morvel "), std::set<std::string>{});
  EXPECT_EQ(complete("morvel (touch " + marker().string() + ") toolchain "), TOOLCHAIN_WORDS);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// elvish completes only in its interactive mode, which wants a terminal:
// `script` gives it one; the script is loaded with `eval` and the completer
// it registered is called the way the line editor calls it.
TEST_F(Completions, Elvish) {
  auto file = script("elvish", "morvel.elv");
  auto complete = [&](const std::string& words_elv) {
    std::string input = fmt::format(
        "eval (slurp < {})\n"
        "$edit:completion:arg-completer[morvel] {} | each {{|c| echo '<'$c[stem]'>' }}\n"
        "exit\n",
        file.string(), words_elv);
    auto r = shell("/usr/bin/script", {"-qec", "elvish -norc", "/dev/null"}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Every "<word>" printed; the echo of the typed lines has none.
    std::set<std::string> out;
    for (std::size_t at = r.out.find('<'); at != std::string::npos; at = r.out.find('<', at + 1)) {
      std::size_t end = at + 1;
      while (end < r.out.size() && (std::isalnum(static_cast<unsigned char>(r.out[end])) || r.out[end] == '-' ||
                                    r.out[end] == '_'))
        ++end;
      if (end < r.out.size() && r.out[end] == '>' && end > at + 1) out.insert(r.out.substr(at + 1, end - at - 1));
    }
    return out;
  };
  auto with_options = [](std::set<std::string> s, std::initializer_list<const char*> flags) {
    s.insert(flags.begin(), flags.end());
    return s;
  };
  EXPECT_EQ(complete("morvel ''"), with_options(ROOT_WORDS, {"-v", "--verbose", "-q", "--quiet", "-h", "--help",
                                                            "-V", "--version"}));
  EXPECT_EQ(complete("morvel toolchain ''"), with_options(TOOLCHAIN_WORDS, {"-h", "--help"}));
  EXPECT_EQ(complete(fmt::format("morvel '{}' toolchain ''", run_marker())), with_options(TOOLCHAIN_WORDS, {"-h", "--help"}));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// No PowerShell on this system: the script is checked for its structure.
// Every string is single-quoted (no expansion), every quote is closed, and
// braces, brackets and parentheses balance outside the strings.
TEST_F(Completions, PowerShellStructure) {
  std::string text = morvel({"completions", "powershell"}).out;
  EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'morvel' -ScriptBlock {"), std::string::npos);
  std::string stack;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
      else if (c == '\'') in_string = false;
      continue;
    }
    ASSERT_NE(c, '"') << "a double-quoted string at " << i;
    if (c == '\'') in_string = true;
    else if (c == '{' || c == '(' || c == '[') stack.push_back(c);
    else if (c == '}' || c == ')' || c == ']') {
      ASSERT_FALSE(stack.empty()) << "unbalanced at " << i;
      char open = stack.back();
      stack.pop_back();
      ASSERT_EQ(open, c == '}' ? '{' : c == ')' ? '(' : '[') << "mismatched at " << i;
    }
  }
  EXPECT_FALSE(in_string);
  EXPECT_TRUE(stack.empty()) << stack;
  for (const auto& w : ROOT_WORDS) EXPECT_NE(text.find(fmt::format("::new('{0}', '{0}', ", w)), std::string::npos) << w;
}

TEST_F(Completions, BrolloLoaders) {
  auto bash = morvel({"completions", "bash", "brollo"});
  EXPECT_EQ(bash.exit_code, 0);
  EXPECT_EQ(bash.out,
            "if command -v zezid >/dev/null 2>&1; then\n"
            "\tsource \"$(zezid --print sysroot)\"/etc/bash_completion.d/brollo\n"
            "fi\n");
  auto zsh = morvel({"completions", "zsh", "brollo"});
  EXPECT_EQ(zsh.exit_code, 0);
  EXPECT_EQ(zsh.out,
            "#compdef brollo\n"
            "if command -v zezid >/dev/null 2>&1; then\n"
            "\tsource \"$(zezid --print sysroot)\"/share/zsh/site-functions/_brollo\n"
            "fi\n");
  for (std::string sh : {"fish", "powershell", "elvish"}) {
    auto r = morvel({"completions", sh, "brollo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("brollo does not currently support completions for " + sh), std::string::npos) << r.err;
  }
  // Without zezid on the search path the loader does nothing.
  std::ofstream(home / "loader.bash") << bash.out;
  auto loaded = shell("/bin/bash", {"-c", "source " + (home / "loader.bash").string() + " && echo loaded"});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "loaded\n");

  // With a compiler on the search path, the loader sources brollo's script
  // from that compiler's system root.
  std::filesystem::create_directories(home / "tc/bin");
  std::filesystem::create_directories(home / "tc/etc/bash_completion.d");
  std::filesystem::create_directories(home / "tc/share/zsh/site-functions");
  const std::string sysroot = (home / "tc").string();
  std::ofstream(home / "tc/bin/zezid") << "#!/bin/sh\n[ \"$1 $2\" = '--print sysroot' ] && printf '%s\\n' '" << sysroot
                                       << "'\n";
  std::filesystem::permissions(home / "tc/bin/zezid", std::filesystem::perms(0755));
  std::ofstream(home / "tc/etc/bash_completion.d/brollo") << "echo brollo-bash\n";
  std::ofstream(home / "tc/share/zsh/site-functions/_brollo") << "echo brollo-zsh\n";
  std::ofstream(home / "loader.zsh") << zsh.out;
  const std::string path = "PATH=" + (home / "tc/bin").string() + ":$PATH; ";
  loaded = shell("/bin/bash", {"-c", path + "source " + (home / "loader.bash").string()});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "brollo-bash\n");
  loaded = shell("/usr/bin/zsh", {"-f", "-c", path + "source " + (home / "loader.zsh").string()});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "brollo-zsh\n");
}

}  // namespace
}  // namespace morvel::test
