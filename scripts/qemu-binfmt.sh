# Sourced by wine-env.sh and under-qemu.sh: the one binfmt_misc rule that hands i386 ELF files to
# QEMU's user-mode emulator, in the kernel's register format
# (":name:type:offset:magic:mask:interpreter:flags"; the kernel reads the \x escapes itself).
# F: the kernel opens the interpreter when the rule is registered, so the rule keeps working in
# namespaces and for programs that change their root.
rs_qemu_i386_rule() {
  local interpreter="${1:-/usr/bin/qemu-i386-static}"
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$interpreter"':F'
}
