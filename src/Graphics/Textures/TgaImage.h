// The check of a TGA file before D3DX decodes it: the header must describe an image whose data
// lie inside the bytes given, so that a cut or damaged file is refused instead of read past its
// end. True-colour and grey images, plain or run-length encoded, are taken; colour-mapped ones
// are not (no font page needs them).
#pragma once

#include <cstddef>
#include <string>

struct TTgaInfo
{
    unsigned uWidth = 0, uHeight = 0;
    unsigned uBitsPerPixel = 0;
};

// False with the reason in strProblem when the bytes are no TGA image this check accepts.
bool CheckTgaImage(const void* pData, size_t size, TTgaInfo& info, std::string& strProblem);
