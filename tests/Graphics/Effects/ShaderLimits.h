// Direct3D 9's limits for assembly shaders of versions 1.x, checked on the text. Wine's assembler
// and device take shaders a Windows driver refuses (too many instructions, too many constants or
// inputs read by one instruction, arithmetic before texture reads, inputs without dcl), so the
// shipped shaders are held to these rules by the tests instead.
#pragma once

#include <string>
#include <vector>

// The broken rules of one shader text, one line each; empty when the text keeps every limit or
// is no 1.x assembly shader (HLSL, 2.0 and later are not judged).
std::vector<std::string> CheckShaderLimits(const std::string& strText);
