// Colour grading through per-channel curves: 256-entry tables read on
// their diagonal, one channel each, mixed by t.x.
ps_2_0
.const s0 s0
.const s1 s1
.const s2 s2
.const t c0
def c1, 0.996094, 0.00195312, 0, 0
dcl t0.xy
dcl v0
dcl_2d s0
dcl_2d s1
dcl_2d s2
texld r0, t0, s0
mul r1, r0, v0
mad r2.xyz, r1, c1.x, c1.y
.include linear_curves.inc
lrp r11.xyz, c0.x, r10, r9
mov r11.w, r1.w
mov oC0, r11
