-- Vertex shader of the bump-omni effects: per-pixel lighting of one omni light in tangent space.
-- BumpVS(D, B, L) takes the diffuse, bump and light-map coordinate sets (L = -1: no light map).
-- Constants of the calling pass: c0 world-view-projection, c4 world, c8 light position, c9 eye,
-- c10 (a0, a1, a2, 0.04 / a1), c11 inverse-transpose world, c15 (0.5, 0.5, 0.5, 0.25), c16 the
-- diffuse texture matrix (c18.xy its 2-D offset), c20 (0, 0, 1, 0).

function VSRegister(type, number, semantics)
    return string.format('<Register Type="%s" Number="%i" Semantics="%s"/>', type, number, semantics) .. " \n"
end

local function IsCoordinateSet(value, allowNone)
    if type(value) ~= "number" or value ~= math.floor(value) then
        return false
    end
    return (value >= 0 and value <= 7) or (allowNone and value == -1)
end

function BumpVS(D, B, L)
    os.setlocale("windows-1251", "collate")
    -- A mesh has at most eight coordinate sets: any other number would declare inputs no vertex has.
    if not IsCoordinateSet(D, false) or not IsCoordinateSet(B, false) or not IsCoordinateSet(L, true) then
        PrintToLog("BumpVS: texture coordinate sets out of 0-7: " .. tostring(D) .. ", " .. tostring(B) .. ", " .. tostring(L))
        return nil
    end
    BumpVSMaxSet = math.max(D, B, L)
    BumpVSTangentRegister = BumpVSMaxSet + 3
    BumpVSBinormalRegister = BumpVSMaxSet + 4

    local declaration = "<Declaration>\n<Stream>\n" .. VSRegister("Float3", 0, "Position") .. VSRegister("Float3", 1, "Normal")
    for set = 0, BumpVSMaxSet do
        declaration = declaration .. VSRegister("Float2", set + 2, "TexCoord")
    end
    declaration = declaration .. "</Stream>\n<Stream>\n" .. VSRegister("Float4", BumpVSTangentRegister, "Tangent") ..
        VSRegister("Float4", BumpVSBinormalRegister, "Binormal") .. "</Stream>\n</Declaration>\n"

    -- The usage index of each texture-coordinate input is its set: D3D9 matches inputs to the
    -- declaration by usage, never by register.
    local code = "vs.1.1\ndcl_position v0\ndcl_normal v1\n"
    for set = 0, BumpVSMaxSet do
        code = code .. string.format("dcl_texcoord%i v%i\n", set, set + 2)
    end
    code = code .. string.format("dcl_tangent v%i\ndcl_binormal v%i\n", BumpVSTangentRegister, BumpVSBinormalRegister)
    code = code .. "m4x4 oPos, v0, c0\n" ..
        string.format("add oT0.xy, v%i, c18\n", D + 2) ..
        string.format("add oT1.xy, v%i, c18\n", B + 2) ..
        -- world position, the tangent frame in world space
        "m4x3 r0.xyz, v0, c4\n" ..
        string.format("m3x3 r3.xyz, v%i, c4\n", BumpVSTangentRegister) ..
        string.format("m3x3 r4.xyz, v%i, c4\n", BumpVSBinormalRegister) ..
        "m3x3 r5.xyz, v1, c11\n" ..
        -- light vector: r1 normalised, r1.w = d^2, r2.w = 1 / d
        "add r1.xyz, c8, -r0\n" ..
        "dp3 r1.w, r1, r1\n" ..
        "rsq r2.w, r1.w\n" ..
        "mul r1.xyz, r1, r2.w\n" ..
        -- eye vector, normalised
        "add r6.xyz, c9, -r0\n" ..
        "dp3 r6.w, r6, r6\n" ..
        "rsq r6.w, r6.w\n" ..
        "mul r6.xyz, r6, r6.w\n" ..
        -- half vector in tangent space, for the normalisation cube map
        "add r7.xyz, r1, r6\n" ..
        "dp3 oT2.x, r7, r3\n" ..
        "dp3 oT2.y, r7, r4\n" ..
        "dp3 oT2.z, r7, r5\n" ..
        -- light vector in tangent space, from -1..1 to 0..1
        "dp3 r8.x, r1, r3\n" ..
        "dp3 r8.y, r1, r4\n" ..
        "dp3 r8.z, r1, r5\n" ..
        "mov r8.w, c20.z\n" ..
        "mad oD1, r8, c15, c15\n" ..
        -- attenuation: r9 = (1, d, d^2, 1 / d); the light ends where d * c10.w reaches 1
        "dst r9, r1.wwww, r2.wwww\n" ..
        "dp3 r10.x, r9, c10\n" ..
        "rcp r10.x, r10.x\n" ..
        "mul r10.x, r10.x, c15.w\n" ..
        "mul r11.x, r9.y, c10.w\n" ..
        "slt r11.x, r11.x, c20.z\n" ..
        "mul oD0, r10.x, r11.x\n"
    if L > -1 then
        code = code .. string.format("mov oT3.xy, v%i\n", L + 2)
    end
    BumpVSCode = code
    return "<VertexShader>\n" .. declaration .. "<Code><![CDATA[" .. code .. "]]></Code>\n</VertexShader>\n"
end
