// Seven-tap Gaussian blur along y: taps at k * data2.x for k = -3..3,
// each coordinate clamped to 0..1, weighted by data1 (x for +-3, y for +-2,
// z for +-1, w for the centre).
ps_2_0
.const s0 s0
.const data1 c0
.const data2 c1
def c2, 1, 2, 3, 0
dcl t0.xy
dcl_2d s0
mul r0.xyz, c1.x, c2
texld r1, t0, s0
mul r1, r1, c0.w
add_sat r2.y, t0.y, r0.x
mov r2.x, t0.x
add_sat r3.y, t0.y, -r0.x
mov r3.x, t0.x
add_sat r4.y, t0.y, r0.y
mov r4.x, t0.x
add_sat r5.y, t0.y, -r0.y
mov r5.x, t0.x
add_sat r6.y, t0.y, r0.z
mov r6.x, t0.x
add_sat r7.y, t0.y, -r0.z
mov r7.x, t0.x
texld r2, r2, s0
texld r3, r3, s0
texld r4, r4, s0
texld r5, r5, s0
texld r6, r6, s0
texld r7, r7, s0
add r2, r2, r3
mad r1, r2, c0.z, r1
add r4, r4, r5
mad r1, r4, c0.y, r1
add r6, r6, r7
mad r1, r6, c0.x, r1
mov oC0, r1
