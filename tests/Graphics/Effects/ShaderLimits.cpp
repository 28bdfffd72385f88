/*
 * Parses assembly shader text into a list of instructions and measures that list against the
 * limits of its version. CheckShaderLimits takes the first non-empty line as the version, turns
 * each later one into an SInstruction and hands the list to one of three checkers: vertex, ps.1.0
 * to 1.3, or ps.1.4. Each checker walks the list once in source order, which matters because
 * declarations and texture instructions must come before what follows them. Messages from the
 * checkers and their per-instruction helpers collect in one problems vector, so a shader can yield
 * several.
 */
#include "Graphics/Effects/ShaderLimits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace
{
struct SInstruction
{
    std::string strOpcode; // lower case, modifiers (_sat, _x4 ...) removed
    // Operand 0 is taken as the destination, or as the declared or defined register, so the read
    // checks start at index 1.
    std::vector<std::string> operands;
    // Set for a line that began with '+', which shares the slot of the instruction before it.
    bool bCoIssued = false;
    int iLine = 0;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    // std::getline splits at the line feed only, so text with CRLF line ends still carries a
    // carriage return that has to go too.
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitOperands(const std::string& text)
{
    std::vector<std::string> operands;
    std::stringstream stream(text);
    std::string strOperand;
    while (std::getline(stream, strOperand, ','))
    {
        strOperand = Trim(strOperand);
        if (!strOperand.empty())
            operands.push_back(strOperand);
    }
    return operands;
}

// The register of an operand without sign, swizzle and source modifiers: "c10", "v1", "t0".
std::string RegisterOf(const std::string& strOperand)
{
    std::string text = Lower(strOperand);
    // Both the minus sign and the "1" of the complement modifier go, so "1-r0" ends as "r0"; a
    // number such as "-1.0" ends empty and matches no register.
    while (!text.empty() && (text[0] == '-' || text[0] == '1'))
        text.erase(0, 1);
    size_t end = text.find_first_of("._[");
    return text.substr(0, end);
}

// Instruction slots of the vertex-shader macros; everything else takes one.
int VertexSlots(const std::string& strOpcode)
{
    if (strOpcode == "m4x4" || strOpcode == "m3x4")
        return 4;
    // The second digit is the count of dot products the macro expands to, so m3x4 costs 4 slots
    // and m4x3 costs 3.
    if (strOpcode == "m4x3" || strOpcode == "m3x3")
        return 3;
    if (strOpcode == "m3x2")
        return 2;
    if (strOpcode == "exp" || strOpcode == "log")
        return 10;
    if (strOpcode == "lit" || strOpcode == "dst" || strOpcode == "frc")
        return 1;
    return 1;
}

bool IsPixelTextureInstruction(const std::string& strOpcode)
{
    return strOpcode.compare(0, 3, "tex") == 0;
}

std::string Where(const SInstruction& instruction)
{
    return "line " + std::to_string(instruction.iLine) + " (" + instruction.strOpcode + ")";
}

// Counts different registers, not operands: "mad r0, c0, c1, c0" reads two c registers, which
// passes with uMax 2 and is reported with uMax 1.
void CheckDistinctReads(const SInstruction& instruction, char kind, size_t uMax, std::vector<std::string>& problems)
{
    std::set<std::string> registers;
    for (size_t i = 1; i < instruction.operands.size(); ++i)
    {
        std::string strRegister = RegisterOf(instruction.operands[i]);
        if (!strRegister.empty() && strRegister[0] == kind && strRegister.size() > 1 &&
            std::isdigit(static_cast<unsigned char>(strRegister[1])))
            registers.insert(strRegister);
    }
    if (registers.size() > uMax)
        problems.push_back(Where(instruction) + ": reads " + std::to_string(registers.size()) + " " +
                           std::string(1, kind) + " registers, at most " + std::to_string(uMax));
}

void CheckDefinitionRange(const SInstruction& instruction, std::vector<std::string>& problems)
{
    for (size_t i = 1; i < instruction.operands.size(); ++i)
    {
        // strtod stops at the first character it can't use, so "0.5f" reads as 0.5. Both ends are
        // allowed: -1.0 passes and 1.5 is reported.
        const double value = std::strtod(instruction.operands[i].c_str(), nullptr);
        if (value < -1.0 || value > 1.0)
            problems.push_back(Where(instruction) + ": constant " + instruction.operands[i] + " outside [-1, 1]");
    }
}

void CheckVertexShader(const std::vector<SInstruction>& instructions, std::vector<std::string>& problems)
{
    // Filled as the walk proceeds, so a dcl counts only for instructions that come after it.
    std::set<std::string> declared;
    int iSlots = 0;
    for (const SInstruction& instruction : instructions)
    {
        if (instruction.strOpcode.compare(0, 4, "dcl_") == 0)
        {
            if (!instruction.operands.empty())
                declared.insert(RegisterOf(instruction.operands[0]));
            continue;
        }
        if (instruction.strOpcode == "def")
            continue;
        iSlots += VertexSlots(instruction.strOpcode);
        // A matrix macro names just its first constant, so "m4x4 oPos, v0, c0" counts as one c
        // register here.
        CheckDistinctReads(instruction, 'c', 1, problems);
        CheckDistinctReads(instruction, 'v', 1, problems);
        for (size_t i = 1; i < instruction.operands.size(); ++i)
        {
            std::string strRegister = RegisterOf(instruction.operands[i]);
            if (!strRegister.empty() && strRegister[0] == 'v' && !declared.count(strRegister))
                problems.push_back(Where(instruction) + ": input " + strRegister + " has no dcl");
        }
    }
    // Judged after the loop because the limit is on the whole shader: 33 m4x4 make 132 slots and
    // are reported.
    if (iSlots > 128)
        problems.push_back(std::to_string(iSlots) + " instruction slots, at most 128");
}

// ps.1.0 to 1.3: 4 texture instructions before 8 arithmetic slots (a co-issued pair is one slot).
void CheckPixelShader1x(const std::vector<SInstruction>& instructions, std::vector<std::string>& problems)
{
    int iTexture = 0;
    int iArithmetic = 0;
    for (const SInstruction& instruction : instructions)
    {
        if (instruction.strOpcode == "def")
        {
            CheckDefinitionRange(instruction, problems);
            continue;
        }
        if (IsPixelTextureInstruction(instruction.strOpcode))
        {
            ++iTexture;
            if (iArithmetic > 0)
                problems.push_back(Where(instruction) + ": texture instruction after arithmetic");
            continue;
        }
        CheckDistinctReads(instruction, 'c', 2, problems);
        // The first half of a pair has already been counted, so eight pairs on 16 lines come to 8
        // slots and pass.
        if (!instruction.bCoIssued)
            ++iArithmetic;
    }
    if (iTexture > 4)
        problems.push_back(std::to_string(iTexture) + " texture instructions, at most 4");
    if (iArithmetic > 8)
        problems.push_back(std::to_string(iArithmetic) + " arithmetic slots, at most 8");
}

// ps.1.4: each of the two phases holds 6 texture instructions before 8 arithmetic slots.
void CheckPixelShader14(const std::vector<SInstruction>& instructions, std::vector<std::string>& problems)
{
    int iPhase = 1;
    int iTexture = 0;
    int iArithmetic = 0;
    auto endPhase = [&]() {
        if (iTexture > 6)
            problems.push_back("phase " + std::to_string(iPhase) + ": " + std::to_string(iTexture) +
                               " texture instructions, at most 6");
        if (iArithmetic > 8)
            problems.push_back("phase " + std::to_string(iPhase) + ": " + std::to_string(iArithmetic) +
                               " arithmetic slots, at most 8");
    };
    for (const SInstruction& instruction : instructions)
    {
        if (instruction.strOpcode == "def")
        {
            CheckDefinitionRange(instruction, problems);
            continue;
        }
        if (instruction.strOpcode == "phase")
        {
            // The finished phase is judged before iPhase moves on and the counters are cleared; in
            // the other order its message would carry the wrong number and its counts would be
            // lost.
            endPhase();
            if (++iPhase > 2)
                problems.push_back(Where(instruction) + ": more than two phases");
            iTexture = iArithmetic = 0;
            continue;
        }
        if (IsPixelTextureInstruction(instruction.strOpcode))
        {
            ++iTexture;
            if (iArithmetic > 0)
                problems.push_back(Where(instruction) + ": texture instruction after arithmetic");
            continue;
        }
        CheckDistinctReads(instruction, 'c', 2, problems);
        if (!instruction.bCoIssued)
            ++iArithmetic;
    }
    // No marker closes the last phase, so it is judged here; a shader without "phase" is judged as
    // phase 1 alone.
    endPhase();
}
}

std::vector<std::string> CheckShaderLimits(const std::string& strText)
{
    std::vector<std::string> problems;
    std::vector<SInstruction> instructions;
    std::string strVersion;
    std::stringstream stream(strText);
    std::string strLine;
    int iLine = 0;
    while (std::getline(stream, strLine))
    {
        ++iLine;
        // npos is the largest size_t, so std::min gives the earlier comment start, or npos when
        // the line has neither.
        size_t comment = std::min(strLine.find(';'), strLine.find("//"));
        if (comment != std::string::npos)
            strLine.erase(comment);
        strLine = Trim(strLine);
        if (strLine.empty())
            continue;
        if (strVersion.empty())
        {
            // "ps_1_1" is the same version to the assembler as "ps.1.1".
            strVersion = Lower(strLine);
            std::replace(strVersion.begin(), strVersion.end(), '_', '.');
            continue;
        }
        SInstruction instruction;
        instruction.iLine = iLine;
        if (strLine[0] == '+')
        {
            instruction.bCoIssued = true;
            strLine = Trim(strLine.substr(1));
        }
        size_t space = strLine.find_first_of(" \t");
        std::string strOpcode = Lower(strLine.substr(0, space));
        // Cutting at the first '_' turns "mul_x2_sat" into "mul"; dcl_ opcodes stay whole because
        // the vertex check knows them by that prefix.
        if (strOpcode.compare(0, 4, "dcl_") != 0)
            strOpcode = strOpcode.substr(0, strOpcode.find('_'));
        instruction.strOpcode = strOpcode;
        if (space != std::string::npos)
            instruction.operands = SplitOperands(strLine.substr(space));
        instructions.push_back(instruction);
    }
    // A version that matches no branch, or a text without any code line, leaves the result empty.
    if (strVersion == "vs.1.0" || strVersion == "vs.1.1")
        CheckVertexShader(instructions, problems);
    else if (strVersion == "ps.1.0" || strVersion == "ps.1.1" || strVersion == "ps.1.2" || strVersion == "ps.1.3")
        CheckPixelShader1x(instructions, problems);
    else if (strVersion == "ps.1.4")
        CheckPixelShader14(instructions, problems);
    return problems;
}
