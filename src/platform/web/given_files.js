function givenFiles() { throw new Error('not yet'); }
