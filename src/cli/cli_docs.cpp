// Writes what is made from dotart-cli's option table at build time:
//   dotart-cli-docs man TEMPLATE VERSION   the man page, TEMPLATE's @OPTIONS@
//                                          and @PROJECT_VERSION@ filled in
//   dotart-cli-docs completion             the bash completion script
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/option_table.h"

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "completion" && argc == 2) {
        std::cout << dotart::cli::bash_completion();
        return 0;
    }
    if (what == "man" && argc == 4) {
        std::ifstream in(argv[2]);
        std::string page((std::istreambuf_iterator<char>(in)), {});
        if (!in && !in.eof()) {
            std::cerr << "dotart-cli-docs: cannot read " << argv[2] << "\n";
            return 1;
        }
        replace_all(page, "@OPTIONS@\n", dotart::cli::manual_options());
        replace_all(page, "@PROJECT_VERSION@", argv[3]);
        std::cout << page;
        return 0;
    }
    std::cerr << "usage: dotart-cli-docs man TEMPLATE VERSION | completion\n";
    return 2;
}
