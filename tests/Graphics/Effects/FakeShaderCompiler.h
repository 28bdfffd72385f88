// A shader compiler for tests: it writes down what it was asked to compile or assemble and
// answers with what the test set (by default success with a token or two of code), so that the
// effect loader's shader paths run against the recording device. Installed for one test by the
// fixture below.
#pragma once

#include "Graphics/Effects/EffectTestDevice.h"
#include "Graphics/Effects/ShaderCompiler.h"

#include <functional>
#include <string>
#include <vector>

class CFakeShaderCompiler : public IShaderCompiler
{
public:
    struct TCall
    {
        bool bAssembled;
        std::string strText;
        std::string strEntry;
        std::string strProfile;
    };

    TShaderCompileResult Compile(const std::string& strText, const std::string& strEntry,
                                 const std::string& strProfile) override
    {
        return Answer({false, strText, strEntry, strProfile});
    }
    TShaderCompileResult Assemble(const std::string& strText) override { return Answer({true, strText, "", ""}); }

    // Answers for successive calls, in call order; m_default once they are used up.
    std::vector<TShaderCompileResult> m_answers;
    TShaderCompileResult m_default = {S_OK, {0xFFFE0101, 0x0000FFFF}, ""};
    std::vector<TCall> m_calls;
    // Runs inside every call, before it answers.
    std::function<void()> m_onCall;

private:
    TShaderCompileResult Answer(const TCall& call)
    {
        if (m_onCall)
            m_onCall();
        m_calls.push_back(call);
        const size_t nCall = m_calls.size() - 1;
        return nCall < m_answers.size() ? m_answers[nCall] : m_default;
    }
};

// The recording device as the render device's device and the fake compiler as the loader's.
class ShaderLoadTest : public EffectDeviceTest
{
protected:
    void SetUp() override
    {
        EffectDeviceTest::SetUp();
        m_pCompiler = new CFakeShaderCompiler();
        IShaderCompiler::SetInstance(m_pCompiler);
    }
    void TearDown() override
    {
        IShaderCompiler::SetInstance(nullptr);
        EffectDeviceTest::TearDown();
    }

    CFakeShaderCompiler* m_pCompiler = nullptr;
};
