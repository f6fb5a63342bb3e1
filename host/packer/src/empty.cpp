// libquench_pack.so is quench_packer whole; a shared library needs one source of its own.
