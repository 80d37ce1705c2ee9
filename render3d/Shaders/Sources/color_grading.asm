// Colour grading through two 32 x 32 x 32 lookup volumes, mixed by t.x
// (0 gives lutA, 1 lutB); the scale and bias hit the texel centres.
ps_2_0
.const s0 s0
.const s1 s1
.const s2 s2
.const t c0
def c1, 0.96875, 0.015625, 0, 0
dcl t0.xy
dcl v0
dcl_2d s0
dcl_volume s1
dcl_volume s2
texld r0, t0, s0
mul r1, r0, v0
mad r2.xyz, r1, c1.x, c1.y
texld r3, r2, s1
texld r4, r2, s2
lrp r5.xyz, c0.x, r4, r3
mov r5.w, r1.w
mov oC0, r5
