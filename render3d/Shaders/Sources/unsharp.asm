// Unsharp mask: the centre texel pushed away from the 3 x 3 binomial blur
// of its neighbourhood by amount.x, where the difference reaches Threshold.x.
ps_2_0
.const samp s0
.const invsize c0
.const Threshold c1
.const amount c2
def c3, 0.25, 0.125, 0.0625, 0
def c4, 1, 0, 0, 0
def c5, 0, 1, 0, 0
def c6, 1, -1, 0, 0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mad r2.xy, c0, c4, t0
mad r3.xy, c0, -c4, t0
mad r4.xy, c0, c5, t0
mad r5.xy, c0, -c5, t0
add r6.xy, t0, c0
sub r7.xy, t0, c0
mad r8.xy, c0, c6, t0
mad r9.xy, c0, -c6, t0
texld r2, r2, s0
texld r3, r3, s0
texld r4, r4, s0
texld r5, r5, s0
texld r6, r6, s0
texld r7, r7, s0
texld r8, r8, s0
texld r9, r9, s0
add r2, r2, r3
add r2, r2, r4
add r2, r2, r5
add r6, r6, r7
add r6, r6, r8
add r6, r6, r9
mul r1, r0, c3.x
mad r1, r2, c3.y, r1
mad r1, r6, c3.z, r1
sub r2, r0, r1
abs r3, r2
sub r3, r3, c1.x
mad r4, r2, c2.x, r0
cmp r5, r3, r4, r0
mov r5.w, r0.w
mov oC0, r5
