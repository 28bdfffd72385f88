-- Pixel shader of the environment-bump effects: the normal map of stage 0 turned by the
-- matrix of texture coordinates 1 to 3, the eye vector reflected about it, and the colour of the
-- cube map of stage 3 in that direction.

function EnvironmentBumpPS()
    return "<PixelShader>\n<Code><![CDATA[ps.1.0\n" ..
        "tex t0\n" ..
        "texm3x3pad t1, t0_bx2\n" ..
        "texm3x3pad t2, t0_bx2\n" ..
        "texm3x3vspec t3, t0_bx2\n" ..
        "mov r0, t3\n" ..
        "]]></Code>\n</PixelShader>\n"
end
