// A premultiplied texture premultiplied again after the vertex colour and
// opacity; a texel without alpha gives black rather than 0/0.
ps_2_0
.const s0 s0
def c0, 0.000001, 0, 0, 0
dcl t0.xy
dcl v0
dcl_2d s0
texld r0, t0, s0
max r1.x, r0.w, c0.x
rcp r1.x, r1.x
mul r2.xyz, r0, r1.x
mul r2.xyz, r2, v0
mul r2.w, r0.w, v0.w
mul r2.xyz, r2, r2.w
mov oC0, r2
