// color_grade_video with Y taken from one field of an interlaced frame.
ps_2_0
.include video_planes.inc
.const srcsizey c1
.const offsy c2
def c5, 0.96875, 0.015625, 0.5, 2
.include field_luma.inc
texld r5, t0, s1
texld r6, t0, s2
mov r7.x, r6.x
mov r7.y, r5.x
mov r7.z, r4.x
mad r7.xyz, r7, c5.x, c5.y
texld r8, r7, s3
texld r9, r7, s4
lrp r10.xyz, c0.x, r9, r8
mov r10.w, v0.w
mov oC0, r10
