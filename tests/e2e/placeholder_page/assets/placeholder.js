// Stands in for the real page until web/ has a build: shows that the shell
// serves and runs a module script, and leaves a mark for the tests.
const app = document.getElementById("app");
const title = document.createElement("h1");
title.textContent = "Velkanter";
app.append(title);
document.documentElement.dataset.pageScript = "ran";
