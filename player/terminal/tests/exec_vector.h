#pragma once
// The argument or environment vector that execve takes, over strings the caller keeps.

#include <string>
#include <vector>

namespace notica::test {

// Pointers into `strings`, ended by a null pointer; valid while `strings` lives and is not changed.
inline std::vector<char*> execVector(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace notica::test
