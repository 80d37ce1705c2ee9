// A video frame from its Y, U and V planes through the two grading
// volumes, which also hold the conversion to RGB; alpha is the opacity.
ps_2_0
.include video_planes.inc
def c5, 0.96875, 0.015625, 0, 0
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
mov r3.x, r2.x
mov r3.y, r1.x
mov r3.z, r0.x
mad r3.xyz, r3, c5.x, c5.y
texld r4, r3, s3
texld r5, r3, s4
lrp r6.xyz, c0.x, r5, r4
mov r6.w, v0.w
mov oC0, r6
