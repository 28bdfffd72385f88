// The shader compiler the effect loader uses: HLSL compiling and assembly through one interface,
// D3DX by default, replaceable as a whole (tests give the loader a fake one). Also the reading of
// compiler messages: which of them are errors, and the message text laid out beside the source
// lines it names. Rendering thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// What one compile or assembly gave: the result code, the shader's tokens (empty on failure) and
// the compiler's message text (empty when it gave none).
struct TShaderCompileResult
{
    HRESULT hr = E_FAIL;
    std::vector<DWORD> code;
    std::string strMessages;
};

class IShaderCompiler
{
public:
    virtual ~IShaderCompiler() = default;

    // Compiles HLSL text with the entry function and the profile ("vs_2_0", "ps_2_0" ...).
    virtual TShaderCompileResult Compile(const std::string& strText, const std::string& strEntry,
                                         const std::string& strProfile) = 0;
    // Assembles shader assembly text ("vs.1.1", "ps.1.4" ...).
    virtual TShaderCompileResult Assemble(const std::string& strText) = 0;

    // The compiler in use; the D3DX one is made on the first call. Never null.
    static IShaderCompiler* GetInstance();
    // Makes pCompiler the one in use (it is owned from now on) and deletes the previous one; null
    // goes back to D3DX on the next GetInstance.
    static void SetInstance(IShaderCompiler* pCompiler);

private:
    static std::unique_ptr<IShaderCompiler>& Instance();
};

// D3DXCompileShader and D3DXAssembleShader, without macros, includes or flags.
class CD3DXShaderCompiler : public IShaderCompiler
{
public:
    TShaderCompileResult Compile(const std::string& strText, const std::string& strEntry,
                                 const std::string& strProfile) override;
    TShaderCompileResult Assemble(const std::string& strText) override;
};

// True when a message line reports an error ("error X3000:" of the native compiler, "E5017:" of
// Wine's): some compilers give such a line with S_OK, and the shader they return is not usable.
// Warnings are not errors.
bool HasCompilerError(const std::string& strMessages);

// The compiler's messages, one a line, each located one ("(L,C):", "<name>:L:C:" or "Line L:")
// followed by line L of the submitted text and, when a column is given, a caret beneath column C
// (kept inside the line). A line number outside the text shows no source line; lines that name
// no place are kept as they are. Bounded: the first 40 messages, each line of them cut after
// 300 characters and each quoted source line to the 60 characters either side of its caret
// (cut ends marked "..."), at most 16 KB; a last line "..." stands for what is left out.
std::string FormatCompilerMessages(const std::string& strSubmitted, const std::string& strMessages);
