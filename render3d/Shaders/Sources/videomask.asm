// A video's luminance as a mask, inverted when invert.x is 1.
ps_2_0
.const Y s0
.const invert c0
def c1, 0.0625, 1.16438, 1, 2
dcl t0.xy
dcl v0
dcl_2d s0
texld r0, t0, s0
sub r1.x, r0.x, c1.x
mul r1.x, r1.x, c1.y
mad r2.x, c0.x, -c1.w, c1.z
mad r3.x, r2.x, r1.x, c0.x
mov r4.xyz, r3.x
mul r4.w, r3.x, v0.w
mov oC0, r4
