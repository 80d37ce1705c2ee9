// Motion-blur accumulation: (accumulation + t.x * new frame) * t.y.
ps_2_0
.const s0 s0
.const s1 s1
.const t c0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
mad r2, r1, c0.x, r0
mul r2, r2, c0.y
mov oC0, r2
