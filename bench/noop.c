/* The reference for a whole run: a static executable that does nothing. */
int main(void) { return 0; }
