// Reads `objdump -d` output (AT&T syntax) of one function and says whether a loop in it branches
// on the data it reads from memory:
//
//   branch_check FILE FUNCTION
//
// Exit 0 when the function has a loop and no branch inside a loop depends on a value loaded
// from memory; 1 (naming the instruction) when one does, or the loop calls out, or compares
// strings with one instruction (cmps, scas), or there is no loop to read; 2 on a usage error.
//
// The reading: a loop is the span from a backward jump's target to the jump. Within it, a
// register is tainted when an instruction writes it from memory or from a tainted register
// (twice round the loop, so that values carried to the next turn count). A conditional jump
// depends on the data when the last instruction before it that sets the flags reads memory or
// a tainted register. Conservative: a bound reloaded from the stack counts as data too.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Instruction {
    unsigned long address = 0;
    std::string mnemonic;
    std::vector<std::string> operands;  // AT&T order: the destination last
    std::string text;
};

// Operands split at the commas outside parentheses.
std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> operands;
    std::string current;
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            operands.push_back(current);
            current.clear();
        } else if (c != ' ') {
            current += c;
        }
    }
    if (!current.empty()) operands.push_back(current);
    return operands;
}

// The function's instructions, from its label to the next blank line.
std::vector<Instruction> ReadFunction(std::istream& in, const std::string& function) {
    const std::regex label("^[0-9a-f]+ <_?" + function + ">:$");
    const std::regex line(R"(^\s*([0-9a-f]+):\s+(\S+)\s*([^#<]*))");
    std::vector<Instruction> instructions;
    bool inside = false;
    for (std::string text; std::getline(in, text);) {
        if (!inside) {
            inside = std::regex_match(text, label);
            continue;
        }
        std::smatch match;
        if (text.empty() || text.find(">:") != std::string::npos) break;
        if (!std::regex_search(text, match, line)) continue;
        Instruction instruction{std::stoul(match[1], nullptr, 16), match[2],
                                SplitOperands(match[3]), text};
        instructions.push_back(instruction);
    }
    return instructions;
}

// A register's family: %al, %ax, %eax and %rax are one register, as are %r9b and %r9; "" for
// an operand that names no register.
std::string Family(const std::string& operand) {
    if (operand.size() < 3 || operand[0] != '%') return "";
    std::string r = operand.substr(1);
    if (r[0] == 'r' && std::isdigit(static_cast<unsigned char>(r[1]))) {
        while (!std::isdigit(static_cast<unsigned char>(r.back()))) r.pop_back();  // r9d -> r9
        return r;
    }
    if (r.size() == 3 && (r[0] == 'e' || r[0] == 'r')) r = r.substr(1);  // eax, rsi -> ax, si
    if (r == "sil" || r == "dil" || r == "bpl" || r == "spl") return r.substr(0, 2);
    if (r.size() == 2 && (r[1] == 'l' || r[1] == 'h' || r[1] == 'x')) return r.substr(0, 1);
    return r;
}

bool IsMemory(const std::string& operand) { return operand.find('(') != std::string::npos; }
bool IsConditionalJump(const std::string& m) { return m[0] == 'j' && m.rfind("jmp", 0) != 0; }
bool IsJump(const std::string& m) { return m[0] == 'j'; }
bool StartsWith(const std::string& m, const char* prefix) { return m.rfind(prefix, 0) == 0; }

// Instructions that neither set the flags nor matter to them.
bool KeepsFlags(const std::string& m) {
    return StartsWith(m, "mov") || StartsWith(m, "lea") || StartsWith(m, "nop") ||
           StartsWith(m, "push") || StartsWith(m, "pop") || StartsWith(m, "set") ||
           StartsWith(m, "cmov") || StartsWith(m, "xchg");
}

// Whether an instruction's destination is read too (two-operand arithmetic), or only written.
bool WritesOnly(const std::string& m) {
    return StartsWith(m, "mov") || StartsWith(m, "lea") || StartsWith(m, "set") ||
           StartsWith(m, "pop");
}

// Reads memory or a tainted register: an operand other than the destination, or the
// destination of an instruction that also reads it. lea computes an address, never loads.
bool ReadsData(const Instruction& in, const std::set<std::string>& tainted) {
    const bool flagsOnly = StartsWith(in.mnemonic, "cmp") || StartsWith(in.mnemonic, "test");
    for (std::size_t i = 0; i < in.operands.size(); ++i) {
        const std::string& operand = in.operands[i];
        const bool destination = i + 1 == in.operands.size() && in.operands.size() > 1;
        if (destination && !flagsOnly && WritesOnly(in.mnemonic)) continue;
        if (IsMemory(operand) && !StartsWith(in.mnemonic, "lea")) return true;
        if (tainted.count(Family(operand)) != 0) return true;
    }
    return false;
}

// The first data-dependent branch of the loop [begin, end], or nothing.
const Instruction* DataDependentBranch(const std::vector<Instruction>& code, std::size_t begin,
                                       std::size_t end) {
    std::set<std::string> tainted;
    for (int pass = 0; pass < 2; ++pass) {
        const Instruction* flagSetter = nullptr;
        for (std::size_t i = begin; i <= end; ++i) {
            const Instruction& in = code[i];
            const std::string& m = in.mnemonic;
            if (StartsWith(m, "call") || m.find("cmps") != std::string::npos ||
                m.find("scas") != std::string::npos) {
                return &in;
            }
            if (IsConditionalJump(m)) {
                if (flagSetter != nullptr && ReadsData(*flagSetter, tainted)) return &in;
                continue;
            }
            if (!KeepsFlags(m)) flagSetter = &in;
            if (in.operands.empty()) continue;
            const std::string destination = Family(in.operands.back());
            if (destination.empty() || StartsWith(m, "cmp") || StartsWith(m, "test")) continue;
            if (ReadsData(in, tainted)) {
                tainted.insert(destination);
            } else if (WritesOnly(m)) {
                tainted.erase(destination);
            }
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: branch_check OBJDUMP_OUTPUT FUNCTION\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const std::vector<Instruction> code = ReadFunction(in, argv[2]);
    int loops = 0;
    for (std::size_t j = 0; j < code.size(); ++j) {
        if (!IsJump(code[j].mnemonic) || code[j].operands.empty()) continue;
        const unsigned long target = std::strtoul(code[j].operands[0].c_str(), nullptr, 16);
        if (target > code[j].address) continue;
        std::size_t begin = 0;
        while (begin < j && code[begin].address < target) ++begin;
        ++loops;
        if (const Instruction* branch = DataDependentBranch(code, begin, j)) {
            std::cout << argv[2] << ": branches on the data it reads, inside its loop at "
                      << std::hex << target << ":\n"
                      << branch->text << "\n";
            return 1;
        }
    }
    if (loops == 0) {
        std::cout << argv[2] << ": no loop found in " << code.size() << " instructions\n";
        return 1;
    }
    std::cout << argv[2] << ": no branch inside its loop depends on the data it reads\n";
    return 0;
}
