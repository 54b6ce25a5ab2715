// Linked with the whole product library and nothing else: a reference from product code into the
// emulator (or any test double) leaves an undefined symbol and fails this link.
int main()
{
    return 0;
}
